#include "engine/reverse/viewer_size.h"

namespace tolvane {
namespace {

int EvenUp(double v) { return (static_cast<int>(v) + 1) & ~1; }

}  // namespace

PictureSize ViewerSize(int panelW, int panelH, int screenW, int screenH) {
  if (panelW < 1 || panelH < 1 || screenW < 1 || screenH < 1) return {};
  // The aspect is taken in single precision on purpose: the published sizes depend on it.
  const float aspect = static_cast<float>(panelW) / static_cast<float>(panelH);
  double w = panelW;
  double h = panelH;
  if (panelH > panelW && panelH > screenH) {
    h = screenH;
    w = static_cast<int>(static_cast<float>(screenH) * aspect);
  } else if (static_cast<double>(panelW) / panelH >
             static_cast<double>(screenW) / screenH) {
    w = screenW;
    h = static_cast<int>(static_cast<float>(screenW) / aspect);
  }
  double outW;
  double outH;
  if (w > h) {
    outW = 0.75 * screenW;
    outH = outW / w * h;
  } else {
    outH = screenH * (screenH >= 960 ? 0.9166666666666666 : 0.875);
    outW = outH / h * w;
  }
  return {EvenUp(outW), EvenUp(outH)};
}

}  // namespace tolvane

#include "engine/reverse/viewer_geometry.h"

#include <algorithm>

namespace tolvane {

PictureRect Letterbox(int viewerW, int viewerH, int winW, int winH) {
  if (viewerW <= 0 || viewerH <= 0 || winW <= 0 || winH <= 0) return {};
  const float a = static_cast<float>(viewerW) / static_cast<float>(viewerH);
  const float b = static_cast<float>(winW) / static_cast<float>(winH);
  PictureRect r;
  if (a > b) {
    r.width = winW;
    r.height = static_cast<int>(static_cast<float>(winW) / a);
    r.y = (winH - r.height) / 2;
  } else {
    r.width = static_cast<int>(static_cast<float>(winH) * a);
    r.height = winH;
    r.x = (winW - r.width) / 2;
  }
  return r;
}

PointerMapping::PointerMapping(int panelW, int panelH, int viewerW, int viewerH)
    : viewerW_(viewerW), viewerH_(viewerH) {
  if (viewerW > 0) fx_ = static_cast<float>(panelW) / static_cast<float>(viewerW);
  if (viewerH > 0) fy_ = static_cast<float>(panelH) / static_cast<float>(viewerH);
}

bool PointerMapping::Inside(int px, int py) const {
  const int dx = px - rect_.x;
  const int dy = py - rect_.y;
  return dx >= 0 && dx <= rect_.width && dy >= 0 && dy <= rect_.height;
}

PanelPoint PointerMapping::Map(int px, int py) const {
  if (rect_.Empty()) return {};
  const int64_t dx = std::clamp<int64_t>(int64_t{px} - rect_.x, 0, rect_.width);
  const int64_t dy = std::clamp<int64_t>(int64_t{py} - rect_.y, 0, rect_.height);
  // Integer division to viewer pixels first, then the single-precision scale to the panel.
  const int64_t vx = dx * viewerW_ / rect_.width;
  const int64_t vy = dy * viewerH_ / rect_.height;
  return {static_cast<int>(static_cast<float>(vx) * fx_),
          static_cast<int>(static_cast<float>(vy) * fy_)};
}

PictureRect OverlayRect(int winH, float scale) {
  const int side = static_cast<int>(50.0f * scale);
  return {static_cast<int>(5.0f * scale), static_cast<int>(static_cast<float>(winH) - 55.0f * scale),
          side, side};
}

}  // namespace tolvane

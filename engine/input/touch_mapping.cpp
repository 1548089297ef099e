#include "engine/input/touch_mapping.h"

#include <climits>
#include <cmath>

#include "engine/base/engine_states.h"

namespace tolvane {
namespace {

// The panel's dongle-dp picture is 16:9.
constexpr double kPanelAspect = 1.7777777777777777;

int ClampToInt(long long v) {
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

int ClampCoordinate(long long v) {
  constexpr long long kLimit = 1 << 20;
  return static_cast<int>(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v);
}

// Positions relative to `*origin_x`, `*origin_y`: the monitor the picture shows.
bool MapNetworkOrDongle(const TouchMappingContext& c, int x, int y, int* sx, int* sy,
                        int* origin_x, int* origin_y) {
  const InjectionGeometry& g = c.geometry;
  if (g.outputWidth <= 0 || g.outputHeight <= 0) return false;
  if (c.shareType == SHARE_EXTEND) {
    // Single precision, as the extended monitor's mapping always was; onto that monitor
    // where it really is (it need not be next to the primary).
    const float fx = static_cast<float>(x) * static_cast<float>(g.monitorWidth) / static_cast<float>(g.outputWidth);
    const float fy = static_cast<float>(y) * static_cast<float>(g.monitorHeight) / static_cast<float>(g.outputHeight);
    *sx = TruncateToInt(fx);
    *sy = TruncateToInt(fy);
    *origin_x = g.monitorX;
    *origin_y = g.monitorY;
    return true;
  }
  *sx = ClampToInt(static_cast<long long>(x) * g.captureWidth / g.outputWidth);
  *sy = ClampToInt(static_cast<long long>(y) * g.captureHeight / g.outputHeight);
  return true;
}

bool MapDongleDp(const TouchMappingContext& c, int x, int y, int* sx, int* sy, int* origin_x,
                 int* origin_y) {
  // Without a valid rectangle there is nothing to divide by: the touch has no place.
  if (!PanelRectValid(c.panelRect)) return false;
  const InjectionGeometry& g = c.geometry;
  const double r0 = c.panelRect[0], r1 = c.panelRect[1], r2 = c.panelRect[2], r3 = c.panelRect[3];
  if (c.panelMapping == 1) {
    // The extended side, where it really is (it need not be next to the primary).
    *sx = TruncateToInt(static_cast<double>(x) * r0 / r2);
    *sy = TruncateToInt(static_cast<double>(y) * r1 / r3);
    *origin_x = g.monitorX;
    *origin_y = g.monitorY;
    return true;
  }
  // The panel shows a 16:9 picture of height R3 standing for the screen's height,
  // centred over the screen's width.
  const double sh = g.primaryHeight;
  const float k = static_cast<float>(sh / r3);
  const float off = static_cast<float>((sh * kPanelAspect - g.primaryWidth) * 0.5);
  *sx = TruncateToInt(static_cast<double>(x) * k - off);
  *sy = TruncateToInt(static_cast<double>(y) * sh / r3);
  return true;
}

}  // namespace

bool PanelRectValid(const int rect[4]) {
  return rect[0] != 0 && rect[1] != 0 && rect[2] != 0 && rect[3] != 0;
}

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

bool MapTouchToScreen(const TouchMappingContext& c, int x, int y, int* sx, int* sy) {
  if (x < 1 || y < 1 || c.shareType == SHARE_WINDOW) return false;
  // The positions count from the shown monitor's corner: the primary's unless the
  // mapping says otherwise.
  int origin_x = c.geometry.primaryX, origin_y = c.geometry.primaryY;
  const bool mapped = c.transportMode == TRANSPORT_DONGLE_DP
                          ? MapDongleDp(c, x, y, sx, sy, &origin_x, &origin_y)
                          : MapNetworkOrDongle(c, x, y, sx, sy, &origin_x, &origin_y);
  if (!mapped) return false;
  // Far-off positions from a hostile panel are pinned well inside the int range (X
  // coordinates are 16-bit).
  *sx = ClampCoordinate(static_cast<long long>(*sx) + origin_x);
  *sy = ClampCoordinate(static_cast<long long>(*sy) + origin_y);
  return true;
}

}  // namespace tolvane

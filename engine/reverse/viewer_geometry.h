#pragma once

#include <cstdint>

namespace tolvane {

// Where the picture sits inside the viewer window, in window pixels.
struct PictureRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PictureRect&) const = default;
};

struct PanelPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PanelPoint&) const = default;
};

// The picture of viewerW x viewerH fitted into a window of winW x winH, keeping its aspect
// and centred on the other axis. Empty when the window has no client area (minimised).
// The aspect ratios are single precision: the sizes the panel side expects depend on it.
PictureRect Letterbox(int viewerW, int viewerH, int winW, int winH);

// Maps window positions inside the letterboxed picture to panel screen pixels. The picture
// is viewerW x viewerH; panel pixels are reached through the panel/viewer scale factors.
class PointerMapping {
 public:
  PointerMapping() = default;
  PointerMapping(int panelW, int panelH, int viewerW, int viewerH);

  void SetRect(const PictureRect& rect) { rect_ = rect; }
  const PictureRect& Rect() const { return rect_; }

  // Whether (px, py) lies on the picture, edges included.
  bool Inside(int px, int py) const;
  // The panel pixel for a window position on the picture. Positions off the picture are
  // pulled onto its nearest edge first, so a release dragged outside never reaches the
  // panel as a negative or far-off coordinate. Call only with a non-empty rectangle.
  PanelPoint Map(int px, int py) const;

 private:
  int viewerW_ = 0;
  int viewerH_ = 0;
  float fx_ = 1.0f;
  float fy_ = 1.0f;
  PictureRect rect_;
};

// The sound overlay in the lower left corner: a square of 50 pixels at 96 dpi, 5 pixels
// from the left edge and 5 from the bottom. `scale` is the screen dpi / 96.
PictureRect OverlayRect(int winH, float scale);
inline bool Contains(const PictureRect& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace tolvane

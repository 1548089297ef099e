#pragma once

#include <X11/Xlib.h>

namespace tolvane {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenPoint {
  int x = 0, y = 0;
};

// The four points a full-screen window must cover: the corners of the primary monitor
// where it meets the work area (so a panel or task bar along one edge is left out).
// Without an overlap the monitor's own corners are used. Order: top left, top right,
// bottom left, bottom right.
void FullScreenCorners(const ScreenRect& monitor, const ScreenRect& work_area, ScreenPoint out[4]);

// Whether the window in front covers the primary monitor, as the window manager sees
// it: _NET_ACTIVE_WINDOW and its _NET_WM_PID, against the topmost client
// (_NET_CLIENT_LIST_STACKING, frames included) at each corner. Opens a connection of its
// own on first use; one thread uses a probe at a time.
class ForegroundWindowProbe {
 public:
  ForegroundWindowProbe() = default;
  ~ForegroundWindowProbe();
  ForegroundWindowProbe(const ForegroundWindowProbe&) = delete;
  ForegroundWindowProbe& operator=(const ForegroundWindowProbe&) = delete;

  // True when at least three of the four corners belong to the foreground window's
  // process; its process id goes to `pid`.
  bool IsForegroundFullScreen(int* pid);

 private:
  Display* display_ = nullptr;
};

}  // namespace tolvane

#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace tolvane::test {

// A left click at root coordinates (x, y) by real X input. The pointer moves first and
// rests for `settle`, so that its enter reaches the control before the press does.
inline void PointerClick(Display* d, int x, int y,
                         std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
  std::this_thread::sleep_for(settle);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

}  // namespace tolvane::test

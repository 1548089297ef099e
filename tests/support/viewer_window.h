#pragma once

// The reverse projection's viewer as a person meets it on $DISPLAY: a managed window of
// this process, with its sound overlay at the lower left.
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/client_windows.h"
#include "tests/support/window_grab.h"

namespace tolvane::test {

// A managed window of this process that was not among `before`; 0 when there is none.
inline unsigned long NewClientWindow(const std::vector<unsigned long>& before) {
  for (unsigned long w : ClientWindowsOf()) {
    if (std::find(before.begin(), before.end(), w) == before.end()) return w;
  }
  return 0;
}

// Whether the viewer shows its sound overlay (the translucent white square at its lower
// left): it is up, laid out, and takes clicks.
inline bool ShowsSoundOverlay(unsigned long viewer, const std::string& name = "viewer") {
  const WindowPicture picture = GrabWindow(viewer, name);
  return picture.width > 60 && picture.height > 60 &&
         picture.At(48, picture.height - 10).r > 120;
}

// Where the viewer's sound button lies on the screen, in the overlay at its lower left;
// false when the window is gone.
inline bool SoundButtonOnScreen(Display* d, unsigned long viewer, int* x, int* y) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, viewer, &a) == 0) return false;
  Window child = 0;
  return XTranslateCoordinates(d, viewer, DefaultRootWindow(d), 20, a.height - 30, x, y,
                               &child) != 0;
}

}  // namespace tolvane::test

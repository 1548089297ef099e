#pragma once

#include <X11/Xlib.h>

namespace tolvane {

// The invisible margins a client-side-decorated window keeps around what it shows: its
// shadow and resize border (_GTK_FRAME_EXTENTS). A cast or a thumbnail of the window
// leaves them out, as the window manager's frame is left out of an ordinary window's.
struct ContentInsets {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The window's insets; all 0 when it has none, when they are malformed, or when they
// would leave nothing of a `width` x `height` window (a size of 0 skips that check).
ContentInsets ReadContentInsets(Display* display, unsigned long window, int width = 0,
                                int height = 0);

}  // namespace tolvane

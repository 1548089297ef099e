#pragma once

#include <X11/Xlib.h>

namespace tolvane {

// Horizontal DPI of the X screen: Xft.dpi when the resource database sets it, else the
// screen's pixel width over its width in millimetres. 0 when it cannot be told.
int QueryScreenDpi(Display* display);
// Same, opening and closing a connection to $DISPLAY.
int QueryScreenDpi();

}  // namespace tolvane

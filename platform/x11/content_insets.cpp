/*
 * Reads _GTK_FRAME_EXTENTS under an X error trap and checks it before use. A missing window, a
 * wrong type or format, an implausible value, or insets that swallow the window all give zero
 * insets rather than an error.
 */
#include "platform/x11/content_insets.h"

#include <X11/Xatom.h>

#include "platform/x11/x_error_trap.h"

namespace tolvane {

ContentInsets ReadContentInsets(Display* d, unsigned long window, int width, int height) {
  XErrorTrap trap(d);  // the window may be gone
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ContentInsets insets;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_GTK_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && n == 4) {
    // Xlib hands back 32-bit format properties as an array of long, so each value takes one
    // unsigned long.
    const auto* v = reinterpret_cast<const unsigned long*>(data);  // left, right, top, bottom
    // Each margin must be below 4096 pixels.
    constexpr unsigned long kMax = 1 << 12;
    if (v[0] < kMax && v[1] < kMax && v[2] < kMax && v[3] < kMax) {
      insets = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                static_cast<int>(v[3])};
    }
  }
  if (data != nullptr) XFree(data);
  if (trap.Failed()) return {};
  // Example: a window 100 wide with left 60 and right 40 sums to 100, which is at least 100, so
  // all insets become 0.
  const bool too_wide = width > 0 && insets.left + insets.right >= width;
  const bool too_tall = height > 0 && insets.top + insets.bottom >= height;
  return too_wide || too_tall ? ContentInsets{} : insets;
}

}  // namespace tolvane

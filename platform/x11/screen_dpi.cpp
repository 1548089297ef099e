/*
 * Reports the screen's horizontal DPI, from the Xft.dpi resource when it is set and otherwise from
 * the physical width the server reports. It works over a connection the caller passes in or over
 * one it opens and closes itself.
 */
#include "platform/x11/screen_dpi.h"

#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvane {

int QueryScreenDpi(Display* d) {
  if (d == nullptr) return 0;
  if (const char* rms = XResourceManagerString(d)) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rms);
    char* type = nullptr;
    XrmValue value{};
    int dpi = 0;
    if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) &&
        value.addr != nullptr) {
      // Parsed as a decimal and rounded, so 144.5 gives 145. The value points into the database,
      // so it is read before the database is destroyed.
      dpi = static_cast<int>(std::lround(std::atof(value.addr)));
    }
    if (db != nullptr) XrmDestroyDatabase(db);
    if (dpi > 0) return dpi;
  }
  const int screen = DefaultScreen(d);
  const int mm = DisplayWidthMM(d, screen);
  if (mm <= 0) return 0;
  // Example: 1920 pixels over 508 mm, which is 20 inches, give 96.
  return static_cast<int>(std::lround(DisplayWidth(d, screen) * 25.4 / mm));
}

int QueryScreenDpi() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 0;
  const int dpi = QueryScreenDpi(d);
  XCloseDisplay(d);
  return dpi;
}

}  // namespace tolvane

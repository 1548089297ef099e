/*
 * Traps X errors on GDK's connection when GDK runs on X11; otherwise the trap stays empty.
 */
#include "kit/kit_x_error_trap.h"

#include <gdk/gdkx.h>

namespace tolvane {

KitXErrorTrap::KitXErrorTrap() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  display_ = GDK_DISPLAY_XDISPLAY(gdk);
  trap_.emplace(display_);
}

}  // namespace tolvane

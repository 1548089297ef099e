#include "kit/kit_x_error_trap.h"

#include <gdk/gdkx.h>

namespace tolvane {

KitXErrorTrap::KitXErrorTrap() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  gdk_ = gdk;
  xdisplay_ = GDK_DISPLAY_XDISPLAY(gdk);
  gdk_x11_display_error_trap_push(gdk_);
}

KitXErrorTrap::~KitXErrorTrap() {
  if (gdk_ != nullptr) gdk_x11_display_error_trap_pop_ignored(gdk_);
}

// GDK tells a trap's errors only as it ends: this one ends and a new one begins.
bool KitXErrorTrap::Failed() {
  if (gdk_ == nullptr) return true;
  failed_ = gdk_x11_display_error_trap_pop(gdk_) != 0 || failed_;
  gdk_x11_display_error_trap_push(gdk_);
  return failed_;
}

}  // namespace tolvane

#include "kit/gui.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "kit/form.h"
#include "kit/form_access.h"
#include "platform/x11/x_connection_loss.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

bool g_ready = false;
std::atomic<int> g_scale{100};

// The desktop's scale in percent. Xft.dpi counts device pixels: a desktop scaled to
// 200 % sets it to 192 next to GDK's window scale factor 2 (GDK_SCALE, or the desktop's
// window scaling setting), so the two say the same thing and are not multiplied. Either
// alone scales too: the window factor times 96 dpi, or Xft.dpi over 96; the larger wins.
int ReadDisplayScale(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return 100;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const int factor = std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
  double dpi = 96;
  if (const char* xft = XGetDefault(GDK_DISPLAY_XDISPLAY(display), "Xft", "dpi"); xft != nullptr) {
    const double v = std::atof(xft);
    if (v >= 48 && v <= 960) dpi = v;
  }
  return static_cast<int>(std::lround(std::max(96.0 * factor, dpi) * 100 / 96));
}

bool IsInput(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
      return true;
    default:
      return false;
  }
}

// X has no disabled windows: input to a form whose disable count is above 0 stops here.
void FilterEvent(GdkEvent* event, gpointer) {
  if (IsInput(event->type) && event->any.window != nullptr) {
    GdkWindow* top = gdk_window_get_toplevel(event->any.window);
    gpointer widget = nullptr;
    gdk_window_get_user_data(top, &widget);
    if (widget != nullptr) {
      KitForm* form = KitFormAccess::FromWidget(GTK_WIDGET(widget));
      if (form != nullptr && !KitIsWindowEnabled(form->id())) return;
    }
  }
  gtk_main_do_event(event);
}

// The screen or its monitor layout changed (XRandR): every form hears of it, as of a display change.
void OnMonitorsChanged(GdkScreen*, gpointer) {
  for (KitWindowId id : KitAllForms()) KitPostMessage(id, kKitWmDisplayChange);
}

}  // namespace

bool KitInitGui() {
  if (g_ready) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GdkDisplay* display = gdk_display_get_default();
  // GDK has just made its error handler the process's: ours goes in front of it and hands
  // it what is GDK's, and GDK's own traps keep what they trap on its connection.
  if (GDK_IS_X11_DISPLAY(display)) {
    XErrorTrap::ShareWithToolkit(GDK_DISPLAY_XDISPLAY(display));
  } else {
    XErrorTrap::ClaimHandler();
  }
  // GDK's I/O error handler ends the process at once: ours has the program say its last
  // words first.
  XConnectionLoss::ClaimHandler();
  g_scale = ReadDisplayScale(display);
  // The kit scales layouts itself; GDK scaling on top would scale them twice.
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_window_scale(display, 1);
  gdk_event_handler_set(FilterEvent, nullptr, nullptr);
  g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(OnMonitorsChanged),
                   nullptr);
  g_signal_connect(gdk_screen_get_default(), "size-changed", G_CALLBACK(OnMonitorsChanged),
                   nullptr);
  g_ready = true;
  return true;
}

bool KitGuiReady() { return g_ready; }

}  // namespace tolvane

namespace tolvane {

int KitDisplayScale() { return g_scale; }

int KitScaled(int value) {
  const long long v = static_cast<long long>(value) * g_scale;
  return static_cast<int>(v >= 0 ? (v + 50) / 100 : (v - 50) / 100);
}

}  // namespace tolvane

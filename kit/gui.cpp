#include "kit/gui.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "kit/form.h"
#include "kit/form_access.h"
#include "platform/x11/screen_dpi.h"

namespace tolvane {
namespace {

bool g_ready = false;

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

int KitDisplayScale() {
  int dpi = 0;
  GdkDisplay* display = g_ready ? gdk_display_get_default() : nullptr;
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    dpi = QueryScreenDpi(GDK_DISPLAY_XDISPLAY(display));
  }
  return dpi > 0 ? (dpi * 100 + 48) / 96 : 100;
}

}  // namespace tolvane

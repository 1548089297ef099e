/*
 * Shows the program's icon in the system tray through GtkStatusIcon and turns its GDK button
 * events into Windows-numbered mouse messages. Each message is posted to the owning window with
 * the icon id. Add loads the image from resources, creates the status icon and connects OnButton
 * to both press and release. Remove disconnects, hides and releases the icon, and the destructor
 * calls it. OnButton detects double clicks itself from left-press timestamps, kept in last_press_
 * and has_last_press_.
 */
#include "kit/tray_icon.h"

#include <gtk/gtk.h>

#include <vector>

#include "kit/resources.h"

namespace tolvane {
namespace {

// Decodes a resource into a pixbuf, or returns null when the resource can't be read or decoding
// fails. The loader owns its pixbuf, so the pixbuf is referenced before the loader is released,
// and the caller gets that one reference.
GdkPixbuf* LoadIcon(const std::string& icon) {
  std::vector<uint8_t> bytes;
  if (!KitReadResource(icon, &bytes)) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

KitTrayIcon::~KitTrayIcon() { Remove(); }

intptr_t KitTrayIcon::MouseMessage(unsigned button, bool press, bool double_click) {
  switch (button) {
    case 1:
      // A double click replaces the second down message, so a left double click posts Down, Up,
      // DblClk, Up.
      return press ? (double_click ? kKitWmLButtonDblClk : kKitWmLButtonDown) : kKitWmLButtonUp;
    case 2:
      return press ? kKitWmMButtonDown : kKitWmMButtonUp;
    case 3:
      return press ? kKitWmRButtonDown : kKitWmRButtonUp;
    default:
      return 0;
  }
}

int KitTrayIcon::OnButton(GtkStatusIcon*, void* raw_event, void* data) {
  auto* self = static_cast<KitTrayIcon*>(data);
  auto* event = static_cast<GdkEventButton*>(raw_event);
  // GDK repeats a double click's second press as a 2BUTTON event: the second plain press
  // already became the double click.
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return TRUE;
  const bool press = event->type == GDK_BUTTON_PRESS;
  bool double_click = false;
  // Example with an interval of 400: presses at times 1000 and 1300 make a double click and clear
  // has_last_press_, so a third press at 1500 starts a new pair instead of giving a second DblClk.
  if (press && event->button == 1) {
    int interval = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &interval, nullptr);
    double_click = self->has_last_press_ && event->time - self->last_press_ <= static_cast<uint32_t>(interval);
    self->has_last_press_ = !double_click;
    self->last_press_ = event->time;
  }
  const intptr_t message = MouseMessage(event->button, press, double_click);
  // Buttons other than 1 to 3 map to 0 and post nothing.
  if (message != 0) KitPostMessage(self->window_, kKitTrayCallback, self->id_, message);
  return TRUE;
}

bool KitTrayIcon::Add(KitWindowId window, const std::string& icon, unsigned icon_id,
                      const std::string& tooltip) {
  // Removing first means a second Add replaces the icon and its handlers instead of leaving the
  // old ones connected.
  Remove();
  GdkPixbuf* pixbuf = LoadIcon(icon);
  if (pixbuf == nullptr) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  if (!tooltip.empty()) gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
  gtk_status_icon_set_visible(icon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
  window_ = window;
  id_ = icon_id;
  // `this` is the user data that Remove disconnects by, so the object must stay in place while the
  // icon exists; the destructor's Remove ends that.
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(OnButton), this);
  return true;
}

void KitTrayIcon::Remove() {
  if (icon_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(icon_, this);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon_);
  icon_ = nullptr;
  // Cleared so a press before Remove cannot pair with one after the next Add into a double click.
  has_last_press_ = false;
}

bool KitTrayIcon::Embedded() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return icon_ != nullptr && gtk_status_icon_is_embedded(icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace tolvane

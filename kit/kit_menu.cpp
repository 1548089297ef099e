#include "kit/kit_menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "kit/exact_size.h"
#include "kit/kit_control.h"
#include "kit/layout_builder.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"

namespace tolvane {
namespace {

KitMenuHandle g_current;
std::set<KitMenu*> g_menus;

bool Outside(GtkWidget* window, double x_root, double y_root) {
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  return x_root < x || y_root < y || x_root >= x + w || y_root >= y + h;
}

KitMenu* MenuOf(GtkWidget* window) {
  return static_cast<KitMenu*>(g_object_get_data(G_OBJECT(window), "kit-menu"));
}

gboolean OnPress(GtkWidget* window, GdkEventButton* event, gpointer) {
  KitMenu* menu = MenuOf(window);
  if (menu != nullptr && Outside(window, event->x_root, event->y_root)) menu->Close();
  return FALSE;
}

gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer) {
  KitMenu* menu = MenuOf(window);
  if (menu == nullptr || event->keyval != GDK_KEY_Escape) return FALSE;
  menu->Close();
  return TRUE;
}

gboolean OnGrabBroken(GtkWidget* window, GdkEvent*, gpointer) {
  if (KitMenu* menu = MenuOf(window); menu != nullptr) menu->Close();
  return FALSE;
}

// The menu element `control` is in (itself included); null outside every element.
GtkWidget* ElementOf(GtkWidget* control) {
  for (GtkWidget* w = control; w != nullptr; w = KitParentControl(w)) {
    if (KitControl* c = KitControlOf(w); c != nullptr && c->kind == "MenuElement") return w;
  }
  return nullptr;
}

}  // namespace

KitMenu* KitMenu::Construct() {
  KIT_UI_THREAD_ONLY();
  auto* menu = new KitMenu();
  g_menus.insert(menu);
  return menu;
}

KitMenu::~KitMenu() {
  g_menus.erase(this);
  if (window_ != nullptr) {
    gtk_grab_remove(window_);
    gtk_widget_destroy(window_);
  }
}

void KitMenu::DeleteAll() {
  while (!g_menus.empty()) delete *g_menus.begin();
}

KitMenuHandle KitMenu::Current() { return g_current; }

bool KitMenu::ShowAt(const std::string& folder, const std::string& file, int x, int y) {
  KIT_UI_THREAD_ONLY();
  if (window_ != nullptr) return false;
  const std::string path = folder.empty() ? file : folder + "/" + file;
  std::vector<uint8_t> bytes;
  KitBuiltLayout layout;
  if (!KitReadResource(path, &bytes) ||
      !KitBuildLayout(std::string(bytes.begin(), bytes.end()), folder, false, &layout)) {
    KitShowLayoutError(KitResourceRoot() + path);
    delete this;
    return false;
  }
  window_ = KitNewExactSize(GTK_TYPE_WINDOW, "type", GTK_WINDOW_POPUP, nullptr);
  g_object_set_data(G_OBJECT(window_), "kit-menu", this);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_container_add(GTK_CONTAINER(window_), layout.root);
  if (layout.frame.width > 0 && layout.frame.height > 0) {
    gtk_widget_set_size_request(window_, layout.frame.width, layout.frame.height);
  }
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnPress), nullptr);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(window_, "grab-broken-event", G_CALLBACK(OnGrabBroken), nullptr);
  // A click inside an item reaches the item's own handlers first and the menu's root
  // last: the menu closes once the item has acted on it.
  KitAttachClickHandler(layout.root, [](const KitEventArgs& args) {
    if (GtkWidget* element = ElementOf(args.sender)) OnElementClicked(element);
    return true;
  });

  gtk_widget_show_all(layout.root);
  x_ = x;
  y_ = y;
  Place();
  gtk_widget_show_all(window_);
  Grab();
  g_current = Handle();
  return true;
}

// The window takes the size its items ask for now, its top-left corner at the point it
// was shown at, kept on the monitor the point is on.
void KitMenu::Place() {
  int w = 0, h = 0;
  gtk_widget_get_preferred_width(window_, nullptr, &w);
  gtk_widget_get_preferred_height(window_, nullptr, &h);
  int x = x_, y = y_;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    x = std::max(area.x, std::min(x, area.x + area.width - w));
    y = std::max(area.y, std::min(y, area.y + area.height - h));
  }
  gtk_window_resize(GTK_WINDOW(window_), std::max(w, 1), std::max(h, 1));
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

void KitMenu::FitToContent() {
  KIT_UI_THREAD_ONLY();
  if (window_ != nullptr && !closing_) Place();
}

void KitMenu::Grab() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  // Our own other windows still get their events through GTK's grab below; clicks on
  // them and on other programs' windows come here as clicks outside.
  gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
  gtk_grab_add(window_);
}

GtkWidget* KitMenu::FindControl(const std::string& name) const {
  return window_ != nullptr ? KitFindControlInTree(window_, name) : nullptr;
}

void KitMenu::Close() {
  if (closing_) return;
  closing_ = true;
  if (window_ != nullptr) {
    gtk_grab_remove(window_);
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    gtk_widget_hide(window_);
  }
  // Deleted on the loop: the caller may be one of the menu's own handlers.
  std::weak_ptr<char> token = WeakToken();
  KitMenu* self = this;
  if (!KitPostToUiThread([token, self] {
        if (!token.expired()) delete self;
      })) {
    delete this;
  }
}

void KitMenu::OnElementClicked(GtkWidget* element) {
  GtkWidget* top = gtk_widget_get_toplevel(element);
  KitMenu* menu = top != nullptr ? MenuOf(top) : nullptr;
  if (menu != nullptr) menu->Close();
}

}  // namespace tolvane

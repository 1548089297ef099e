#include "ui/window_item_provider.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>

#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/kit_control.h"
#include "kit/layout_builder.h"
#include "kit/ui_thread.h"
#include "platform/x11/shareable_windows.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

// The thumbnail fills the frame drawn over it (the tile below its 9-unit top margin).
constexpr int kThumbTop = 9, kThumbWidth = 150, kThumbBottom = 84;

// Windows kept off-screen-rendered for their thumbnails (UI thread): a redirected window
// keeps its whole picture in a pixmap, also where other windows cover it. It stays
// redirected while the list lives, so its program's repaints reach the pixmap.
std::set<unsigned long>& RedirectedWindows() {
  static std::set<unsigned long> windows;
  return windows;
}

void ShowMask(GtkWidget* tile, bool show) {
  KitShowControl(KitFindChildControlByName(tile, "button_mask"), show);
}

}  // namespace

WindowItemProvider::~WindowItemProvider() { ReleaseWindowThumbnails(); }

void ReleaseWindowThumbnails() {
  GdkDisplay* gdk = gdk_display_get_default();
  auto& windows = RedirectedWindows();
  if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk)) {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    XErrorTrap trap(d);  // windows that went away meanwhile
    for (unsigned long w : windows) XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
    trap.Failed();
  }
  windows.clear();
}

GtkWidget* WindowItemProvider::MakeItem() {
  GtkWidget* tile = KitNewListElement();
  KitAttachEventHandler(tile, KitEventType::kMouseHover, [tile](const KitEventArgs&) {
    ShowMask(tile, true);
    return true;
  });
  KitAttachEventHandler(tile, KitEventType::kMouseLeave, [tile](const KitEventArgs&) {
    ShowMask(tile, false);
    return true;
  });
  KitFillBoxFromLayout(tile, item_layout_);
  return tile;
}

void WindowItemProvider::FillItem(GtkWidget* tile, size_t index) {
  WindowItem item;
  bool selected = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= items_.size()) return;
    item = items_[index];
    selected = static_cast<int>(index) == selected_;
  }
  KitShowControl(KitFindChildControlByName(tile, "button_red_border"), selected);
  const std::string key = CaptureWindowThumbnail(
      item.hWnd, KitScaled(kThumbWidth), KitScaled(kThumbBottom) - KitScaled(kThumbTop));
  if (key.empty()) return;  // the tile keeps the image it had
  GtkWidget* container = KitFindChildControlByName(tile, "item_container");
  KitSetBackgroundImage(container != nullptr ? container : tile,
                        "file='" + key + "' dest='0," + std::to_string(kThumbTop) + "," +
                            std::to_string(kThumbWidth) + "," + std::to_string(kThumbBottom) +
                            "'");
}

size_t WindowItemProvider::ItemCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

void WindowItemProvider::Update(const std::vector<ShareableWindow>& list, unsigned long selected,
                                uint32_t now) {
  int selected_index = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const WindowItem& item) {
                                  return std::none_of(list.begin(), list.end(),
                                                      [&](const ShareableWindow& w) {
                                                        return w.window == item.hWnd;
                                                      });
                                }),
                 items_.end());
    for (auto& item : items_) {
      for (const auto& w : list) {
        if (w.window != item.hWnd) continue;
        if (w.title != item.title) item.tick = now;
        item.title = w.title;
      }
    }
    for (const auto& w : list) {
      const bool known = std::any_of(items_.begin(), items_.end(),
                                     [&](const WindowItem& item) { return item.hWnd == w.window; });
      if (!known) items_.push_back({now, w.window, w.title});
    }
    std::stable_sort(items_.begin(), items_.end(),
                     [](const WindowItem& a, const WindowItem& b) { return a.tick > b.tick; });
    selected_ = -1;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (selected != 0 && items_[i].hWnd == selected) selected_ = static_cast<int>(i);
    }
    selected_index = selected_;
  }
  NotifyDataChanged();
  KitPostToUiThread(KitMakeWeakCallback(this, [this, selected_index] {
    if (GtkWidget* b = box()) {
      KitRaiseEvent(b, KitEventType::kTileSelect, static_cast<uintptr_t>(selected_index),
                    kReannounce);
    }
  }));
}

bool WindowItemProvider::EntryAt(int index, WindowItem* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) {
    *out = WindowItem();
    return false;
  }
  *out = items_[static_cast<size_t>(index)];
  return true;
}

std::vector<WindowItem> WindowItemProvider::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

int WindowItemProvider::SelectedIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

void WindowItemProvider::SetSelectedIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  selected_ = index;
}

std::string CaptureWindowThumbnail(unsigned long window, int width, int height) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (window == 0 || width <= 0 || height <= 0 || gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) {
    return "";
  }
  Display* d = GDK_DISPLAY_XDISPLAY(gdk);
  XErrorTrap trap(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable || a.width <= 0 ||
      a.height <= 0) {
    return "";
  }
  if (RedirectedWindows().insert(window).second) {
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
  }
  const Pixmap picture = XCompositeNameWindowPixmap(d, window);
  XImage* img = trap.Failed() ? nullptr
                              : XGetImage(d, picture, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  XFreePixmap(d, picture);
  if (trap.Failed() || img == nullptr) {
    if (img != nullptr) XDestroyImage(img);
    return "";
  }
  // Nearest-pixel scaling straight into the tile's size: a whole screen's pixels are not
  // kept for a tile.
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * a.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<long long>(x) * a.width / width);
      const unsigned long p = XGetPixel(img, sx, sy);
      uint8_t* o = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      o[0] = static_cast<uint8_t>(p & 0xFF);
      o[1] = static_cast<uint8_t>((p >> 8) & 0xFF);
      o[2] = static_cast<uint8_t>((p >> 16) & 0xFF);
      o[3] = 0xFF;
    }
  }
  XDestroyImage(img);
  cairo_surface_t* s = KitImageFromBitmap(bgra.data(), width, height, width * 4, false);
  if (s == nullptr) return "";
  const std::string key = "D:\\" + std::to_string(static_cast<long>(window));
  KitRemoveImageFromCache(key);
  KitAddImageToCache(key, s);
  cairo_surface_destroy(s);
  return key;
}

}  // namespace tolvane

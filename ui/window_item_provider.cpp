#include "ui/window_item_provider.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/kit_control.h"
#include "kit/kit_x_error_trap.h"
#include "kit/layout_builder.h"
#include "kit/ui_thread.h"
#include "platform/x11/content_insets.h"
#include "platform/x11/shareable_windows.h"

namespace tolvane {
namespace {

// The thumbnail fills the frame drawn over it (the tile below its 9-unit top margin).
constexpr int kThumbTop = 9, kThumbWidth = 150, kThumbBottom = 84;
// The corners of the chosen tile's frame ("button_red_border"), which the card matches.
constexpr int kThumbCorner = 4;

std::string ThumbnailKey(unsigned long window) {
  return "D:\\" + std::to_string(static_cast<long>(window));
}

void ShowMask(GtkWidget* tile, bool show) {
  KitShowControl(KitFindChildControlByName(tile, "button_mask"), show);
}

}  // namespace

WindowItemProvider::~WindowItemProvider() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }
  ForgetUnlistedWindows();
}

bool WindowItemProvider::ForgetUnlistedWindows() {
  std::set<unsigned long> listed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const WindowItem& item : items_) listed.insert(item.hWnd);
  }
  std::vector<unsigned long> unlisted;
  for (unsigned long w : redirected_) {
    if (listed.count(w) == 0) unlisted.push_back(w);
  }
  if (unlisted.empty()) return false;
  {
    KitXErrorTrap trap;  // windows that went away meanwhile
    for (unsigned long w : unlisted) {
      if (Display* d = trap.display()) XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
      // A later window with this id must not show this one's picture.
      KitRemoveImageFromCache(ThumbnailKey(w));
      thumbnails_.erase(w);
      redirected_.erase(w);
    }
  }
  // A tile filled before the list changed may still name a dropped thumbnail; drawn, the
  // name would be looked up as a skin file and kept in the cache as a missing one.
  NotifyDataChanged();
  return true;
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
  std::string key = CaptureThumbnail(
      item.hWnd, KitScaled(kThumbWidth), KitScaled(kThumbBottom) - KitScaled(kThumbTop));
  // Unreadable just now (unmapped, or going), the window keeps its last thumbnail. The
  // tile may have shown another window before, whose thumbnail goes with it: that one is
  // never kept.
  if (key.empty() && thumbnails_.count(item.hWnd) != 0) key = ThumbnailKey(item.hWnd);
  GtkWidget* container = KitFindChildControlByName(tile, "item_container");
  KitSetBackgroundImage(container != nullptr ? container : tile,
                        key.empty() ? ""
                                    : "file='" + key + "' dest='0," + std::to_string(kThumbTop) +
                                          "," + std::to_string(kThumbWidth) + "," +
                                          std::to_string(kThumbBottom) + "'");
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
    // A choice made on the UI thread since the caller read `selected` must not be undone.
    const unsigned long keep = chosenOnUi_ ? chosen_ : selected;
    selected_ = -1;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (keep != 0 && items_[i].hWnd == keep) selected_ = static_cast<int>(i);
    }
    selected_index = selected_;
  }
  NotifyDataChanged();
  KitPostToUiThread(KitMakeWeakCallback(this, [this, selected_index] {
    ForgetUnlistedWindows();
    if (GtkWidget* b = box()) {
      KitRaiseEvent(b, KitEventType::kTileSelect, static_cast<uintptr_t>(selected_index),
                    kReannounce);
    }
  }));
}

void WindowItemProvider::Remove(unsigned long window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto gone = std::find_if(items_.begin(), items_.end(),
                                   [&](const WindowItem& item) { return item.hWnd == window; });
    if (gone == items_.end()) return;
    const int index = static_cast<int>(gone - items_.begin());
    items_.erase(gone);
    if (selected_ == index) selected_ = -1;
    if (selected_ > index) --selected_;
    if (chosen_ == window) chosen_ = 0;
  }
  if (!ForgetUnlistedWindows()) NotifyDataChanged();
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
  NoteChoice();
}

void WindowItemProvider::NoteChoice() {
  chosenOnUi_ = true;
  chosen_ = selected_ >= 0 && static_cast<size_t>(selected_) < items_.size()
                ? items_[static_cast<size_t>(selected_)].hWnd
                : 0;
}

bool WindowItemProvider::SelectAt(int index, WindowItem* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  selected_ = index;
  NoteChoice();
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) {
    *out = WindowItem();
    return false;
  }
  *out = items_[static_cast<size_t>(index)];
  return true;
}

namespace {

// The window's pixels as a cairo image: the X image's own memory where it is laid out as
// cairo's RGB24 (32 bits per pixel in this machine's byte order), else a copy. The
// caller destroys the surface before the X image.
cairo_surface_t* SurfaceOfImage(XImage* img) {
  const bool native_lsb = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  if (img->bits_per_pixel == 32 && img->depth >= 24 &&
      (img->byte_order == LSBFirst) == native_lsb) {
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(img->data),
                                               CAIRO_FORMAT_RGB24, img->width, img->height,
                                               img->bytes_per_line);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img->width, img->height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  unsigned char* out = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img->height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * stride);
    for (int x = 0; x < img->width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(img, x, y));
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void RoundedRectangle(cairo_t* cr, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The thumbnail: a card of the tile's size and corners with the window scaled down into
// it whole (its proportions kept, filtered rather than sampled so that text does not
// break up), centred on the card's neutral ground.
cairo_surface_t* DrawThumbnail(cairo_surface_t* window, int window_w, int window_h, int width,
                               int height) {
  cairo_surface_t* card = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(card);
  RoundedRectangle(cr, width, height, KitScaled(kThumbCorner));
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0xD9 / 255.0, 0xE3 / 255.0, 0xE6 / 255.0);
  cairo_paint(cr);
  const double scale = std::min(static_cast<double>(width) / window_w,
                                static_cast<double>(height) / window_h);
  cairo_translate(cr, std::round((width - window_w * scale) / 2),
                  std::round((height - window_h * scale) / 2));
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, window, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, window_w, window_h);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(card);
  return card;
}

// The part of the window's off-screen picture at `x`, `y`, `width` x `height`; null when
// it has none: no client keeps it off screen, or it was unmapped or went meanwhile.
XImage* ReadOffScreenPicture(Display* d, unsigned long window, int x, int y, int width,
                             int height) {
  KitXErrorTrap trap;
  const Pixmap picture = XCompositeNameWindowPixmap(d, window);
  XImage* img = trap.Failed() ? nullptr
                              : XGetImage(d, picture, x, y, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  XFreePixmap(d, picture);
  if (trap.Failed() && img != nullptr) {
    XDestroyImage(img);
    img = nullptr;
  }
  return img;
}

// The list redirected a window of this id before, yet no picture of it is kept off
// screen. The server hands the ids of a client that left to the next one (a program
// started again often gets its old window ids), and a redirection goes with the window it
// was made for: this may be another window, never redirected. Taking the redirection back
// tells: that fails unless this client still redirects it (it was unmapped meanwhile).
// Either way it is redirected again; true when it was not before.
bool RedirectedAnew(Display* d, unsigned long window) {
  bool ours = false;
  {
    KitXErrorTrap trap;
    XCompositeUnredirectWindow(d, window, CompositeRedirectAutomatic);
    ours = !trap.Failed();
  }
  KitXErrorTrap trap;
  XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
  return !ours && !trap.Failed();
}

}  // namespace

std::string WindowItemProvider::CaptureThumbnail(unsigned long window, int width, int height) {
  if (window == 0 || width <= 0 || height <= 0) return "";
  // The window is another program's: it may go, unmap or change at any request here.
  KitXErrorTrap trap;
  Display* d = trap.display();
  if (d == nullptr) return "";
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable || a.width <= 0 ||
      a.height <= 0) {
    return "";
  }
  // Redirected for as long as the list shows it, so that its program's repaints reach
  // the pixmap.
  const bool fresh = redirected_.insert(window).second;
  if (fresh) XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
  // What the cast would show: the window less its border and invisible margins.
  const ContentInsets in = ReadContentInsets(d, window, a.width, a.height);
  const int shown_w = a.width - in.left - in.right, shown_h = a.height - in.top - in.bottom;
  const int x = a.border_width + in.left, y = a.border_width + in.top;
  XImage* img = ReadOffScreenPicture(d, window, x, y, shown_w, shown_h);
  if (img == nullptr && !fresh && RedirectedAnew(d, window)) {
    img = ReadOffScreenPicture(d, window, x, y, shown_w, shown_h);
  }
  if (trap.Failed() || img == nullptr) {
    if (img != nullptr) XDestroyImage(img);
    return "";
  }
  cairo_surface_t* source = SurfaceOfImage(img);
  cairo_surface_t* card = cairo_surface_status(source) == CAIRO_STATUS_SUCCESS
                              ? DrawThumbnail(source, shown_w, shown_h, width, height)
                              : nullptr;
  cairo_surface_destroy(source);
  XDestroyImage(img);
  if (card == nullptr || cairo_surface_status(card) != CAIRO_STATUS_SUCCESS) {
    if (card != nullptr) cairo_surface_destroy(card);
    return "";
  }
  const std::string key = ThumbnailKey(window);
  KitRemoveImageFromCache(key);
  KitAddImageToCache(key, card);
  cairo_surface_destroy(card);
  thumbnails_.insert(window);
  return key;
}

}  // namespace tolvane

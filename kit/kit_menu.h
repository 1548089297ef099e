#pragma once

#include <memory>
#include <string>

#include "kit/weak_callback.h"

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

class KitMenu;

// Tells whether a menu still exists without keeping it alive.
class KitMenuHandle {
 public:
  KitMenuHandle() = default;
  KitMenuHandle(KitMenu* menu, std::weak_ptr<char> token) : menu_(menu), token_(std::move(token)) {}
  KitMenu* get() const { return token_.expired() ? nullptr : menu_; }
  explicit operator bool() const { return get() != nullptr; }

 private:
  KitMenu* menu_ = nullptr;
  std::weak_ptr<char> token_;
};

// A popup menu: an override-redirect window built from a menu layout, shown at a screen
// point with the pointer and keyboard grabbed. A click outside it, Escape or losing the
// grab closes it; a click anywhere on a MenuElement runs that element's click handlers
// first (the menu and its controls are still there; the event's sender is the control
// under the pointer, which may be one inside the element) and then closes it, unless a
// handler stopped the click. A closed menu deletes itself. UI thread only.
class KitMenu : public KitSupportWeakCallback {
 public:
  // KitMenuConstruct: a menu not yet shown.
  static KitMenu* Construct();

  // Builds "folder/file" (relative to the resource root) and shows it with its top-left
  // corner at (x, y) on the screen, kept on the monitor. When the layout cannot be loaded
  // it shows the layout failure box (as a window does) and returns false, the menu deleted.
  bool ShowAt(const std::string& folder, const std::string& file, int x, int y);
  // A control of the menu by exact name; null when absent.
  GtkWidget* FindControl(const std::string& name) const;
  // After items were shown or hidden: the menu takes its items' size again (a hidden item
  // leaves no empty row), still from the point it was shown at.
  void FitToContent();
  // Closes and deletes the menu (later, on the UI loop, so a caller on the stack is safe).
  void Close();
  KitMenuHandle Handle() const { return KitMenuHandle(const_cast<KitMenu*>(this), WeakToken()); }
  GtkWidget* window() const { return window_; }

  // The menu shown last, while it is open.
  static KitMenuHandle Current();
  // Deletes every menu at once (the UI loop is about to end).
  static void DeleteAll();

 private:
  KitMenu() = default;
  ~KitMenu() override;
  void Grab();
  void Place();
  static void OnElementClicked(GtkWidget* element);

  GtkWidget* window_ = nullptr;
  int x_ = 0, y_ = 0;  // where it was asked to show
  bool closing_ = false;
};

inline KitMenu* KitMenuConstruct() { return KitMenu::Construct(); }

}  // namespace tolvane

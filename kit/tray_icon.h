#pragma once

#include <cstdint>
#include <string>

#include "kit/window_messages.h"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace tolvane {

// What the tray icon reports to its window: message kKitTrayCallback with wParam = the
// icon id and lParam = the mouse message, as on the platform the program was written for.
inline constexpr unsigned kKitTrayCallback = WM_TRAY_CALLBACK;
inline constexpr intptr_t kKitWmLButtonDown = 0x0201;
inline constexpr intptr_t kKitWmLButtonUp = 0x0202;
inline constexpr intptr_t kKitWmLButtonDblClk = 0x0203;
inline constexpr intptr_t kKitWmRButtonDown = 0x0204;
inline constexpr intptr_t kKitWmRButtonUp = 0x0205;
inline constexpr intptr_t kKitWmMButtonDown = 0x0207;
inline constexpr intptr_t kKitWmMButtonUp = 0x0208;

// The program's icon in the system tray (the freedesktop XEmbed tray, through
// GtkStatusIcon). Without a tray host the icon simply does not show. UI thread only.
class KitTrayIcon {
 public:
  KitTrayIcon() = default;
  ~KitTrayIcon();
  KitTrayIcon(const KitTrayIcon&) = delete;
  KitTrayIcon& operator=(const KitTrayIcon&) = delete;

  // Shows the icon image `icon` (a skin file relative to the resource root) and posts
  // its clicks to `window`. An empty tooltip shows none. False when the image is missing.
  bool Add(KitWindowId window, const std::string& icon, unsigned icon_id,
           const std::string& tooltip = "");
  void Remove();
  bool added() const { return icon_ != nullptr; }
  // Whether a tray host holds the icon.
  bool Embedded() const;
  GtkStatusIcon* status_icon() const { return icon_; }

  // The mouse message for a button event (GDK button number, press or release, and
  // whether the press completes a double click); 0 when there is none.
  static intptr_t MouseMessage(unsigned button, bool press, bool double_click);

 private:
  static int OnButton(GtkStatusIcon* icon, void* event, void* self);

  GtkStatusIcon* icon_ = nullptr;
  KitWindowId window_ = 0;
  unsigned id_ = 0;
  uint32_t last_press_ = 0;
  bool has_last_press_ = false;
};

// Windows' tray needed its dead icons swept out by hand; X11 tray hosts drop the icons of
// clients that went away on their own, so there is nothing to do.
inline void KitPurgeDeadTrayIcons() {}

}  // namespace tolvane

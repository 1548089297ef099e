#include "ui/tray_icon_host.h"

#include <memory>

#include "kit/form.h"
#include "kit/tray_icon.h"

namespace tolvane {

std::atomic<int> windowRestoredFromTray{0};

namespace {
// The one icon of the process; UI thread only.
std::unique_ptr<KitTrayIcon>& Icon() {
  static std::unique_ptr<KitTrayIcon> icon;
  return icon;
}
}  // namespace

void AddTrayIcon(KitWindowId mainWindow) {
  auto& icon = Icon();
  if (!icon) icon = std::make_unique<KitTrayIcon>();
  // The tooltip's string id has no text in this program, so the icon shows none.
  icon->Add(mainWindow, kTrayIconImage, kTrayIconId, "");
  KitPurgeDeadTrayIcons();
}

void DeleteTrayIcon(KitWindowId) {
  Icon().reset();
  KitPurgeDeadTrayIcons();
}

void OnTrayIconMessage(KitWindowId mainWindow, intptr_t mouseMessage) {
  if (mouseMessage != kKitWmLButtonDown) return;
  windowRestoredFromTray = 1;
  KitShowWindow(mainWindow, true, true);
  KitRestoreWindow(mainWindow);
}

bool TrayIconShown() {
  const auto& icon = Icon();
  return icon && icon->added() && icon->Embedded();
}

void HideMainWindowToTray(KitWindowId mainWindow) {
  if (TrayIconShown()) {
    KitShowWindow(mainWindow, false, false);
  } else {
    KitMinimiseWindow(mainWindow);
  }
}

}  // namespace tolvane

#pragma once

#include <atomic>
#include <cstdint>

#include "kit/window_messages.h"

namespace tolvane {

// The main window's icon in the tray (id 108, callback WM_USER + 61). Both main windows
// add it when their layout is ready, forward UWM_TRAY_ICON to OnTrayIconMessage and
// delete it when their window goes. UI thread only.
inline constexpr unsigned kTrayIconId = 108;
inline constexpr const char* kTrayIconImage = "public/icon/tray.png";

// Set when the user brings the main window back from the tray; the dongle's status
// handler reads and clears it, and stopping a share in network mode clears it.
extern std::atomic<int> windowRestoredFromTray;

void AddTrayIcon(KitWindowId mainWindow);
void DeleteTrayIcon(KitWindowId mainWindow);
// Only a left button-down acts: the window is shown at its normal size, in front, and
// repainted, and windowRestoredFromTray is set.
void OnTrayIconMessage(KitWindowId mainWindow, intptr_t mouseMessage);
// Whether a tray host shows the icon (many Linux desktops have none).
bool TrayIconShown();
// Where the program would hide its main window into the tray: hides it when a tray host
// shows the icon, else minimises it, so the user can always get it back.
void HideMainWindowToTray(KitWindowId mainWindow);

}  // namespace tolvane

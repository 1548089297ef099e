#pragma once

#include <cstdint>

#include "kit/window_messages.h"

// What the desktop tells the program as a whole: the end of the session and device
// changes, delivered as window messages to one window (the main window), the way
// Windows delivers them to every top-level window.
namespace tolvane {

// WM_DEVICECHANGE's wParam for a device that came and one that went.
inline constexpr uintptr_t kKitDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kKitDbtDeviceRemoveComplete = 0x8004;

// The window that hears of both (0: none). Thread-safe.
void KitSetSessionWindow(KitWindowId window);
KitWindowId KitSessionWindow();

// Thread-safe: posts WM_DEVICECHANGE (wParam `event`) to the session window (the HID
// plug monitor calls it). False when there is no such window or no UI loop.
bool KitNotifyDeviceChange(uintptr_t event);

// Thread-safe: the session ends. On the UI thread the session window gets
// WM_QUERYENDSESSION (sent: its handler has run when the call on the UI thread returns);
// then the UI loop ends (KitPostQuitMessage(0)).
void KitEndSession();

// UI thread: SIGTERM and SIGHUP end the session (KitEndSession) through the UI loop,
// taken with a signalfd. Blocks them in the calling thread; block them in every other
// thread first (threads started later inherit the mask). False when it could not watch.
bool KitWatchSessionEndSignals();
void KitStopWatchingSessionEndSignals();

}  // namespace tolvane

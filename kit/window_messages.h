#pragma once

#include <cstdint>
#include <vector>

// Window messages: numbers keep their Windows values so the program's WM_USER + n
// table stays as it is. Windows are named by ids that are never reused; a message to an
// id whose window has gone is dropped.
namespace tolvane {

using KitWindowId = uint64_t;  // 0: no window

inline constexpr unsigned kKitWmDestroy = 0x0002;
inline constexpr unsigned kKitWmKillFocus = 0x0008;
inline constexpr unsigned kKitWmClose = 0x0010;
inline constexpr unsigned kKitWmQueryEndSession = 0x0011;
inline constexpr unsigned kKitWmDisplayChange = 0x007E;  // the monitor layout changed
inline constexpr unsigned kKitWmKeyDown = 0x0100;
inline constexpr unsigned kKitWmCommand = 0x0111;
inline constexpr unsigned kKitWmTimer = 0x0113;
inline constexpr unsigned kKitWmDeviceChange = 0x0219;
inline constexpr unsigned kKitWmUser = 1024;
// What a message from another process arrives as (see external_message.h).
inline constexpr unsigned kKitExternalMessage = kKitWmUser + 1001;
inline constexpr uintptr_t kKitVkEscape = 0x1B;

// Thread-safe: queues the message for the window's OnWindowMessage on the UI thread.
// `data` travels with it and is readable there through KitForm::MessageData(). False
// when the UI thread takes no posts.
bool KitPostMessage(KitWindowId window, unsigned message, uintptr_t wParam = 0,
                    intptr_t lParam = 0, std::vector<uint8_t> data = {});
// UI thread only: delivers at once and returns the handler's result (0 when the window
// has gone).
intptr_t KitSendMessage(KitWindowId window, unsigned message, uintptr_t wParam = 0,
                        intptr_t lParam = 0);
// Thread-safe: whether the window still exists.
bool KitWindowExists(KitWindowId window);

// Periodic WM_TIMER (wParam = timer id) to the window every `period_ms` until killed or
// the window goes. Setting an existing id restarts it. Thread-safe.
void KitSetTimer(KitWindowId window, uintptr_t timer_id, unsigned period_ms);
void KitKillTimer(KitWindowId window, uintptr_t timer_id);

}  // namespace tolvane

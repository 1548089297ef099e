#pragma once

#include <cstdint>
#include <vector>

#include "platform/sys/window_message_numbers.h"

// Window messages: numbers keep their Windows values so the program's WM_USER + n
// table stays as it is. Windows are named by ids that are never reused; a message to an
// id whose window has gone is dropped.
namespace tolvane {

using KitWindowId = uint64_t;  // 0: no window

// The kit's names for the program's message numbers.
inline constexpr unsigned kKitWmDestroy = WM_DESTROY;
inline constexpr unsigned kKitWmKillFocus = WM_KILLFOCUS;
inline constexpr unsigned kKitWmClose = WM_CLOSE;
inline constexpr unsigned kKitWmQueryEndSession = WM_QUERYENDSESSION;
inline constexpr unsigned kKitWmDisplayChange = WM_DISPLAYCHANGE;
inline constexpr unsigned kKitWmKeyDown = WM_KEYDOWN;
inline constexpr unsigned kKitWmCommand = WM_COMMAND;
inline constexpr unsigned kKitWmTimer = WM_TIMER;
inline constexpr unsigned kKitWmDeviceChange = WM_DEVICECHANGE;
inline constexpr unsigned kKitWmUser = WM_USER;
// What a message from another process arrives as (see external_message.h).
inline constexpr unsigned kKitExternalMessage = WM_EXTERNAL_MESSAGE;
// A raise request from another process; the form's default handling shows, restores and
// raises the window.
inline constexpr unsigned kKitRaiseRequest = WM_RAISE_REQUEST;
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

#pragma once

// Window messages the engine posts to the main window (WM_USER + n). The numbers keep
// their Windows values; the kit delivers them to the form's message handler.
#include "platform/sys/window_message_numbers.h"

namespace tolvane {

enum : unsigned {
  UWM_CAST_STARTED = WM_USER + 1,             // cast thread start
  UWM_CAST_ENDED = WM_USER + 2,               // cast thread end
  UWM_AUDIO_STARTED = WM_USER + 3,
  UWM_AUDIO_ENDED = WM_USER + 4,
  UWM_CAPTURE_SOURCE = WM_USER + 5,           // wParam: CaptureSource
  UWM_DONGLE_ATTACHED = WM_USER + 11,
  UWM_DONGLE_REMOVED = WM_USER + 12,
  UWM_DONGLE_TROUBLE = WM_USER + 13,
  UWM_RECEIVER_CONNECTED = WM_USER + 20,      // lParam: TVClient
  UWM_RECEIVER_DISCONNECTED = WM_USER + 21,   // lParam: TVClient
  UWM_SCREEN_CODE_REQUIRED = WM_USER + 22,    // lParam: TVClient
  UWM_REMOTE_START = WM_USER + 23,            // lParam: TVClient
  UWM_STOP_CASTING = WM_USER + 24,            // wParam: 1 cast thread, 0 otherwise
  UWM_CAPTURE_SETTINGS = WM_USER + 25,        // data: the 20-byte record as posted; lParam 20
  UWM_RESOLUTION_DIALOG_CLOSED = WM_USER + 56,  // reserved: handled, never posted
  UWM_REVERSE_STARTED = WM_USER + 28,
  UWM_REVERSE_STOPPED = WM_USER + 29,
  UWM_RECEIVER_NOT_READY = WM_USER + 30,      // lParam: CastSession
  UWM_IMAGE_BUTTON_DOWN = WM_USER + 31,       // wParam: control id
  UWM_IMAGE_BUTTON_UP = WM_USER + 32,
  UWM_IMAGE_BUTTON_HOVER = WM_USER + 33,
  UWM_RECEIVER_LOCKED = WM_USER + 34,
  UWM_BYOM_STATE = WM_USER + 57,              // wParam: 1 a BYOM device in use
  UWM_BYOM_TIP = WM_USER + 58,                // wParam: notice code (signed)
  UWM_TRAY_ICON = WM_TRAY_CALLBACK,           // wParam: icon id, lParam: mouse message
  UWM_RECEIVER_TOO_OLD = WM_USER + 62,
  UWM_CONNECT_FAILED = WM_USER + 65,
  UWM_BALL_MENU = WM_USER + 66,               // reserved: handled, never posted
  UWM_VIEWER_SOUND_ON = WM_USER + 67,
  UWM_VIEWER_SOUND_OFF = WM_USER + 68,
  UWM_UPDATE_STATE = WM_USER + 301,           // reserved: handled, never posted
  UWM_REVERSE_BUTTON_RESET = WM_USER + 302,
  UWM_EXTERNAL_STOP = WM_EXTERNAL_MESSAGE,    // from another process
};

// WM_COMMAND id the capture loop posts when the cast window vanished (no handler acts).
inline constexpr unsigned kCommandCastWindowGone = 1040;

}  // namespace tolvane

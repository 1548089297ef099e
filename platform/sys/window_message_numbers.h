#pragma once

// The program's one table of window-message numbers. They keep their Windows values so
// that the engine's WM_USER + n messages, the kit's own messages and what other
// processes send agree; the kit and the engine both take them from here.
namespace tolvane {

inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_KILLFOCUS = 0x0008;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_QUERYENDSESSION = 0x0011;  // the desktop session is ending
inline constexpr unsigned WM_DISPLAYCHANGE = 0x007E;    // the monitor layout changed
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_DEVICECHANGE = 0x0219;
inline constexpr unsigned WM_USER = 1024;

// The tray icon's callback (wParam: icon id, lParam: mouse message).
inline constexpr unsigned WM_TRAY_CALLBACK = WM_USER + 61;
// A message from another process (an X ClientMessage to the main window).
inline constexpr unsigned WM_EXTERNAL_MESSAGE = WM_USER + 1001;
// Another start of the program asks the running one to bring its main window back.
inline constexpr unsigned WM_RAISE_REQUEST = WM_USER + 1002;

}  // namespace tolvane

#pragma once

#include <X11/Xlib.h>

#include <set>
#include <string>

#include "kit/window_messages.h"

typedef struct _GdkWindow GdkWindow;

// The kit's X11 side: messages from other processes and other programs' windows.
namespace tolvane {

// The atom another process sends in a ClientMessage to one of our top-level windows;
// the form gets it as kKitExternalMessage (wParam and lParam 0: nothing from outside
// is taken as a number the program would trust, let alone a pointer).
inline constexpr const char* kKitExternalMessageAtom = "_TOLVANE_EXTERNAL_MESSAGE";
// The atom of a raise request: the form gets it as kKitRaiseRequest.
inline constexpr const char* kKitRaiseRequestAtom = "_TOLVANE_RAISE_REQUEST";

// Watches `window` for those ClientMessages and posts them to the form `form`.
void KitWatchExternalMessages(GdkWindow* window, KitWindowId form);

// What another process calls: sends the ClientMessage to `target`. False when the
// request failed (no such window).
bool KitSendExternalMessage(Display* display, Window target);

// What a second start of the program calls: sends a raise request to every top-level
// window titled exactly `title`, also to one that is hidden (withdrawn) or minimised.
// Returns how many windows were asked.
int KitSendRaiseRequestByTitle(Display* display, const std::string& title);

// Asks the window manager to close every top-level window titled exactly `title`
// (_NET_CLOSE_WINDOW), except the X windows in `skip`. UI thread, on the kit's display.
void KitCloseForeignWindowsByTitle(const std::string& title, const std::set<unsigned long>& skip);

}  // namespace tolvane

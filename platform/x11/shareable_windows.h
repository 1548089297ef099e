#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace tolvane {

// Other programs' windows the user may cast one of, as the window list shows them.
struct ShareableWindow {
  unsigned long window = 0;
  int width = 0, height = 0;  // the frame's, decorations included
  bool seen = false;          // mark of the current pass
  std::string title;          // UTF-8, at most 511 characters
};

// What the filter looks at of one top-level client window.
struct ClientWindowFacts {
  unsigned long window = 0;
  int pid = 0;                         // _NET_WM_PID, 0 when unset
  unsigned long transientFor = 0;      // the owner of a dialog or popup, 0 for none
  bool mapped = false;                 // viewable on the screen
  bool minimised = false;              // iconic, or _NET_WM_STATE_HIDDEN
  bool skipped = false;                // _NET_WM_STATE_SKIP_TASKBAR
  bool transparent = false;            // _NET_WM_WINDOW_OPACITY 0
  bool normalType = true;              // _NET_WM_WINDOW_TYPE normal or dialog (or unset)
  int frameWidth = 0, frameHeight = 0;
  std::string title;
};

// The filter, in order: our own windows (by process) and windows owned by another are
// left out; then hidden ones (neither shown nor minimised), untitled and fully
// transparent ones; desktops, docks, tool windows and other kinds that are not an
// application's window, and windows kept off the task bar; a minimised window only when
// it is `selected` (the one being cast); others only when both frame sides exceed 50.
bool IsShareableWindow(const ClientWindowFacts& w, int own_pid, unsigned long selected);

// The facts of a client window; false when it went away while being read.
bool ReadClientWindow(Display* display, unsigned long window, ClientWindowFacts* out);

// The window manager's client list (_NET_CLIENT_LIST), oldest first; empty without one.
std::vector<unsigned long> ClientWindows(Display* display);

// One enumeration pass merged into `list`: records of windows that are still there take
// their new size and title, new windows are added, gone ones removed, and the list ends
// sorted by window id. True when a window came or went (a new title alone is no change).
bool MergeShareableWindows(const std::vector<ShareableWindow>& pass,
                           std::vector<ShareableWindow>* list);

// Enumerates the display's shareable windows and merges them into `list` (above).
bool EnumShareableWindows(Display* display, int own_pid, unsigned long selected,
                          std::vector<ShareableWindow>* list);

}  // namespace tolvane

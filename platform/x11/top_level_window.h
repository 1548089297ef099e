#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace tolvane {

// Finds a top-level window whose title (_NET_WM_NAME, else WM_NAME) is exactly `title`.
// Walks _NET_CLIENT_LIST when a window manager keeps one, else the root's children.
// Returns None when there is none.
Window FindTopLevelWindowByTitle(Display* display, const std::string& title);

// Every top-level window titled exactly `title`: the window manager's clients and the
// root's own children, so a window that is withdrawn (hidden, not managed) is found too.
std::vector<Window> FindTopLevelWindowsByTitle(Display* display, const std::string& title);

// Maps, raises and asks the window manager to activate the window (_NET_ACTIVE_WINDOW,
// source 2: a pager-like request is honoured by focus-stealing prevention). Without a
// window manager the window is raised and focused directly.
void ActivateTopLevelWindow(Display* display, Window window);

// The title of a window as UTF-8, or "" when it has none.
std::string WindowTitle(Display* display, Window window);

}  // namespace tolvane

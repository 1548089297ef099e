#pragma once

// The managed top-level windows of a process on $DISPLAY, as the window manager lists
// them (_NET_CLIENT_LIST) with their _NET_WM_PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <vector>

namespace tolvane::test {

inline std::vector<unsigned long> ClientWindowsOf(pid_t process = getpid()) {
  std::vector<unsigned long> found;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return found;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* list = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &list) == Success && list != nullptr) {
    const auto* windows = reinterpret_cast<const Window*>(list);
    for (unsigned long i = 0; i < count; ++i) {
      unsigned char* pid = nullptr;
      unsigned long n = 0;
      if (XGetWindowProperty(d, windows[i], XInternAtom(d, "_NET_WM_PID", False), 0, 1, False,
                             XA_CARDINAL, &type, &format, &n, &after, &pid) == Success &&
          pid != nullptr && n == 1 &&
          *reinterpret_cast<const unsigned long*>(pid) == static_cast<unsigned long>(process)) {
        found.push_back(windows[i]);
      }
      if (pid != nullptr) XFree(pid);
    }
    XFree(list);
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace tolvane::test

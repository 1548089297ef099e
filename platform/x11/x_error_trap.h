#pragma once

#include <X11/Xlib.h>

namespace tolvane {

// Xlib's default error handler ends the process; while a trap lives on a thread, errors
// of that thread's requests are counted instead. Traps nest. The handler is process-wide,
// so it is installed once and dispatches to the innermost trap of the calling thread;
// errors from other threads fall through to a trace.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs with the server and tells whether any request since construction failed.
  bool Failed();
  int last_error_code() const { return last_error_; }

 private:
  static int Handler(Display* display, XErrorEvent* event);

  Display* display_;
  XErrorTrap* previous_;
  int errors_ = 0;
  int last_error_ = 0;
};

}  // namespace tolvane

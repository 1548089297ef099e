#pragma once

#include <X11/Xlib.h>

namespace tolvane {

// Xlib's default error handler ends the process, and so does GDK's for its own connection:
// a request about another program's window fails whenever that window goes away first.
// While a trap lives on a thread, errors of that thread's requests on its display since
// the trap began are counted instead. Traps nest.
//
// Xlib has one error handler per process, for every connection, and others (GDK at its
// start, SDL, GDK's own traps for a moment) set it too. So every trap takes the handler
// back when another holds it, and whatever it does not trap for us goes on to the
// handler it took over from: GDK's connection stays GDK's to judge. On GDK's connection
// use the kit's trap, which is GDK's own.
//
// Outside every trap, an error that only says a resource is gone (a window, or what the
// server took away with it: its pictures, damage watches) is traced and ends nothing, whoever made the request: a window's program may destroy it
// at any moment, and another program may destroy one of ours (xdotool windowclose) while
// GDK's requests about it are still on their way.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs with the server and tells whether any request since construction failed.
  bool Failed();
  int last_error_code() const { return last_error_; }

  // Makes our handler the process's, passing on to the one it replaces (none when it is
  // ours already). Every trap does this; the kit also calls it once GDK has set its own.
  static void ClaimHandler();

 private:
  static int Handler(Display* display, XErrorEvent* event);

  Display* display_;
  unsigned long first_serial_;
  XErrorTrap* previous_;
  int errors_ = 0;
  int last_error_ = 0;
};

}  // namespace tolvane

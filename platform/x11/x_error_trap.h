#pragma once

#include <X11/Xlib.h>

namespace tolvane {

// Xlib's default error handler ends the process, and so does GDK's for its own connection:
// a request about another program's window fails whenever that window goes away first.
// While a trap is open, errors of requests made on its display since it began are
// counted in it instead, whichever thread reads them. Traps nest: an error counts in the
// innermost one.
//
// Xlib has one error handler per process, and others set it (GDK at its start and for
// the length of each of its own traps, SDL), so the rule does not live there: every
// connection a trap is used on shows us its errors before any handler sees them.
// Outside every trap, an error that only says a resource another program can take away
// is gone (a window or a pixmap, or a damage watch or a picture the server dropped with
// its window) is traced and ends nothing, whoever made the request: a window's program
// may destroy it at any moment, and another program may destroy one of ours (xdotool
// windowclose) while GDK's requests about it are on their way. Every other error goes on
// to the process's handler, so a fault of our own is judged as that handler judges it.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs with the server and tells whether any request since construction failed.
  bool Failed();
  int last_error_code() const;

  // Makes our handler the process's, passing on to the one it replaces (none when it is
  // ours already). It judges errors of connections no trap has seen yet by the same rule.
  static void ClaimHandler();
  // The toolkit's connection (GDK's), once the toolkit has set its handler: claims the
  // handler, and from then on what the toolkit sends while one of its own traps is open
  // is the toolkit's to count, gone windows too.
  static void ShareWithToolkit(Display* display);

 private:
  friend class XErrorRouter;

  Display* display_;
  unsigned long first_serial_ = 0;
  int errors_ = 0;      // guarded by the router's lock
  int last_error_ = 0;  // guarded by the router's lock
};

}  // namespace tolvane

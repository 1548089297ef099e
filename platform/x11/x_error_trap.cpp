#include "platform/x11/x_error_trap.h"

#include <atomic>
#include <string_view>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {
thread_local XErrorTrap* tls_trap = nullptr;
// The handler ours took over from: everything not trapped goes there.
std::atomic<XErrorHandler> next_handler{nullptr};
// Set while this thread is in a handler further down the chain: one that hands errors
// back to whoever it took over from (SDL's does) must not bring them round again.
thread_local bool passing_on = false;

// Errors that only say that a resource is not there (any more): a window, or something
// the server made for one and took away with it when the window went. In a program that
// frees what it made once, only another program's doing leaves them: a window it
// destroyed. Extension errors are told by their text (looking it up asks the server
// nothing, as a handler must not): "<Name> (invalid <Resource> parameter)".
bool SaysAResourceIsGone(Display* display, const XErrorEvent* event) {
  switch (event->error_code) {
    case BadWindow: case BadPixmap: case BadCursor: case BadFont: case BadDrawable:
    case BadColor: case BadGC:
      return true;
    default:
      break;
  }
  if (event->error_code < 128) return false;
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  const std::string_view t(text);
  return t.find(" (invalid ") != std::string_view::npos && t.ends_with(" parameter)");
}
}  // namespace

void XErrorTrap::ClaimHandler() {
  const XErrorHandler before = XSetErrorHandler(&XErrorTrap::Handler);
  if (before != &XErrorTrap::Handler) next_handler = before;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), previous_(tls_trap) {
  ClaimHandler();
  XSync(display_, False);  // errors of earlier requests are not ours
  first_serial_ = NextRequest(display_);
  tls_trap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  tls_trap = previous_;
}

bool XErrorTrap::Failed() {
  XSync(display_, False);
  return errors_ > 0;
}

int XErrorTrap::Handler(Display* display, XErrorEvent* event) {
  for (XErrorTrap* t = tls_trap; t != nullptr; t = t->previous_) {
    if (t->display_ == display && event->serial >= t->first_serial_) {
      ++t->errors_;
      t->last_error_ = event->error_code;
      return 0;
    }
  }
  if (SaysAResourceIsGone(display, event)) {
    Trace("X error %d (request %d.%d): 0x%lx is gone", event->error_code,
          event->request_code, event->minor_code, event->resourceid);
    return 0;
  }
  const XErrorHandler next = next_handler.load();
  if (next == nullptr || passing_on) {
    Trace("X error %d (request %d.%d) outside a trap", event->error_code, event->request_code,
          event->minor_code);
    return 0;
  }
  passing_on = true;
  const int result = next(display, event);
  passing_on = false;
  return result;
}

}  // namespace tolvane

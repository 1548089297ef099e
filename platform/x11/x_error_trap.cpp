#include "platform/x11/x_error_trap.h"

#include <atomic>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {
thread_local XErrorTrap* tls_trap = nullptr;
// The handler ours took over from: everything not trapped goes there.
std::atomic<XErrorHandler> next_handler{nullptr};
// Set while this thread is in a handler further down the chain: one that hands errors
// back to whoever it took over from (SDL's does) must not bring them round again.
thread_local bool passing_on = false;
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

#include "platform/x11/x_error_trap.h"

#include <mutex>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {
thread_local XErrorTrap* tls_trap = nullptr;
std::once_flag install_once;
}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), previous_(tls_trap) {
  std::call_once(install_once, [] { XSetErrorHandler(&XErrorTrap::Handler); });
  XSync(display_, False);  // errors of earlier requests are not ours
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

int XErrorTrap::Handler(Display*, XErrorEvent* event) {
  if (tls_trap != nullptr) {
    ++tls_trap->errors_;
    tls_trap->last_error_ = event->error_code;
  } else {
    Trace("X error %d (request %d) outside a trap", event->error_code, event->request_code);
  }
  return 0;
}

}  // namespace tolvane

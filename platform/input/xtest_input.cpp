/*
 * Sends synthetic pointer motion, button and key events through XTEST on a display connection the
 * object owns, and reports the size of the default screen's root window. Each request runs under
 * an error trap, so a refused request is traced.
 */
#include "platform/input/xtest_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/sys/trace.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

KeySym KeySymFor(InjectedKey key) {
  switch (key) {
    case InjectedKey::kPageUp: return XK_Prior;
    case InjectedKey::kPageDown: return XK_Next;
    case InjectedKey::kEscape: return XK_Escape;
  }
  // Reached only for a value outside the enum.
  return NoSymbol;
}

}  // namespace

std::unique_ptr<XTestInput> XTestInput::Open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) {
    Trace("input: no X display for XTEST\n");
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    Trace("input: the X server has no XTEST\n");
    // The connection is closed on this path because no object will own it.
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XTestInput>(new XTestInput(display));
}

XTestInput::~XTestInput() { XCloseDisplay(display_); }

void XTestInput::MoveTo(int x, int y) {
  XErrorTrap trap(display_);
  // Coordinates are relative to the default screen's root window.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  if (trap.Failed()) Trace("input: motion refused (X error %d)\n", trap.last_error_code());
}

void XTestInput::Button(int button, bool down) {
  XErrorTrap trap(display_);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  if (trap.Failed()) Trace("input: button refused (X error %d)\n", trap.last_error_code());
}

bool XTestInput::Key(InjectedKey key, bool down) {
  // Key code 0 is not a key: the server answers it with BadValue.
  const KeyCode code = XKeysymToKeycode(display_, KeySymFor(key));
  // A key missing from the keyboard map sends nothing.
  if (code == 0) return false;
  XErrorTrap trap(display_);
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  if (trap.Failed()) {
    Trace("input: key refused (X error %d)\n", trap.last_error_code());
    // Only key presses report a refusal to the caller; motion and button errors are just traced.
    return false;
  }
  return true;
}

int XTestInput::RootWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XTestInput::RootHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

}  // namespace tolvane

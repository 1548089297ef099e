#pragma once

// Watches what the X server delivers to the screen: pointer and key events and where the
// pointer is.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/x_error_trap.h"

namespace tolvane::test {

using namespace std::chrono_literals;

// A full-screen, focused, override-redirect window on its own connection: every pointer
// and key event the server delivers lands here.
class EventRecorder {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                            DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    if (!Wait([](const XEvent& e) { return e.type == MapNotify; }, 5s)) return false;
    XErrorTrap trap(display_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Pointer events come here even when another client's window is mapped above ours
    // meanwhile (a new managed window goes on top of the stack). A button an earlier
    // test left held would keep the window manager's own grab: release them first.
    for (unsigned button = 1; button <= 5; ++button) {
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    XSync(display_, False);
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    for (int i = 0; i < 100; ++i) {
      if (XGrabPointer(display_, window_, False, mask, GrabModeAsync, GrabModeAsync, None, None,
                       CurrentTime) == GrabSuccess) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return !trap.Failed();
  }
  ~EventRecorder() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // Reads events until one matches; every event read is kept in seen().
  std::optional<XEvent> Wait(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        seen_.push_back(e);
        if (match(e)) return e;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }
  std::optional<XEvent> WaitButton(int type, unsigned button) {
    return Wait([=](const XEvent& e) { return e.type == type && e.xbutton.button == button; }, 5s);
  }
  // The next key press or button press, whichever comes first.
  std::optional<XEvent> NextPress() {
    return Wait([](const XEvent& e) { return e.type == KeyPress || e.type == ButtonPress; }, 5s);
  }
  KeySym Sym(XEvent e) { return XLookupKeysym(&e.xkey, 0); }

  void Pointer(int* x, int* y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
  }
  const std::vector<XEvent>& seen() const { return seen_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<XEvent> seen_;
};

}  // namespace tolvane::test

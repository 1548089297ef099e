/*
 * Lets a capture thread sleep until the screen changes instead of grabbing at a fixed rate. The
 * constructor opens its own X connection and leaves display_ null unless both XDamage and XFixes
 * exist. Watch sets up a damage object on a window or on the root, plus structure and RandR
 * events. Wait syncs, drains the queue and checks whether the damage touches the capture area;
 * otherwise it polls the X connection and an eventfd. Wake writes to that eventfd from another
 * thread. Unwatch undoes Watch; Watch calls it first, and so does the destructor.
 */
#include "platform/x11/damage_watch.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/sys/trace.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// The intervals are half-open, so rectangles that only share an edge do not overlap.
bool Overlaps(const XRectangle& r, const CaptureRect& area) {
  return r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height &&
         area.y < r.y + r.height;
}

}  // namespace

DamageWatch::DamageWatch(const char* display_name) {
  display_ = XOpenDisplay(display_name);
  if (display_ == nullptr) return;
  root_ = DefaultRootWindow(display_);
  int error_base = 0;
  int fixes_event = 0;
  int fixes_error = 0;
  int major = 1;
  int minor = 1;
  const bool damage = XDamageQueryExtension(display_, &damage_event_base_, &error_base) &&
                      XDamageQueryVersion(display_, &major, &minor);
  const bool fixes = XFixesQueryExtension(display_, &fixes_event, &fixes_error);
  if (fixes) {
    int fmajor = 2;
    int fminor = 0;
    XFixesQueryVersion(display_, &fmajor, &fminor);
  }
  if (!damage || !fixes) {
    Trace("screen source: no XDamage, grabbing at the frame rate");
    XCloseDisplay(display_);
    display_ = nullptr;
    return;
  }
  randr_ = XRRQueryExtension(display_, &randr_event_base_, &error_base) == True;
  // Non-blocking, so the read loops that empty it end instead of blocking. If eventfd fails,
  // wake_fd_ stays negative and Wake does nothing.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DamageWatch::~DamageWatch() {
  Unwatch();
  if (display_ != nullptr) XCloseDisplay(display_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void DamageWatch::Select(long event_mask, int randr_mask) {
  // A window watch selects structure events on that window only; RandR output events are selected
  // on the root, and only when the root is watched.
  if (window_ != 0) {
    XSelectInput(display_, window_, event_mask);
    return;
  }
  XSelectInput(display_, root_, event_mask);
  if (randr_) XRRSelectInput(display_, root_, randr_mask);
}

bool DamageWatch::Watch(unsigned long window, const CaptureRect& area) {
  Unwatch();
  if (!Available()) return false;
  window_ = window;
  area_ = area;
  {
    XErrorTrap trap(display_);
    Select(StructureNotifyMask, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                                    RROutputChangeNotifyMask);
    // Reported once when the damage turns non-empty, again only after it was taken.
    damage_ = XDamageCreate(display_, window != 0 ? window : root_, XDamageReportNonEmpty);
    parts_ = XFixesCreateRegion(display_, nullptr, 0);
    if (trap.Failed()) {
      Unwatch();
      return false;
    }
  }
  // Wakes left over from before this watch are discarded, so they cannot end the first Wait.
  uint64_t stale = 0;
  while (read(wake_fd_, &stale, sizeof stale) > 0) {
  }
  // The first Wait therefore returns kChanged at once, and the caller grabs an initial frame.
  pending_ = true;  // nothing was grabbed yet
  return true;
}

void DamageWatch::Unwatch() {
  if (display_ == nullptr || damage_ == 0) return;
  {
    XErrorTrap trap(display_);  // a watched window may be gone, and its damage with it
    XDamageDestroy(display_, damage_);
    XFixesDestroyRegion(display_, parts_);
    Select(NoEventMask, 0);
    // The trapped error is discarded: destroying the damage of a window that is already gone may
    // fail, and that changes nothing here.
    trap.Failed();
  }
  damage_ = 0;
  parts_ = 0;
  window_ = 0;
  pending_ = false;
  // Events still queued from the old watch are thrown away, so the next watch does not take them
  // as its own.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

bool DamageWatch::DrainEvents() {
  bool damaged = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == damage_event_base_ + XDamageNotify) {
      damaged = true;
    } else {
      pending_ = true;  // geometry, mapping or outputs moved: the caller looks again
    }
  }
  return damaged;
}

bool DamageWatch::TakeDamage() {
  XErrorTrap trap(display_);
  // With no repair region, the whole damage moves into parts_ and is cleared, which re-arms the
  // non-empty report.
  XDamageSubtract(display_, damage_, None, parts_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display_, parts_, &count);
  // For a window watch any damage counts; only a root watch is checked against area_.
  bool touched = window_ != 0 && count > 0;
  for (int i = 0; i < count && !touched; ++i) touched = Overlaps(rects[i], area_);
  if (rects != nullptr) XFree(rects);
  // An X error makes this report a change, so the caller's next grab meets the failure itself.
  if (trap.Failed()) return true;  // the window went: let the caller find out
  return touched;
}

ChangeWait DamageWatch::Wait(int timeout_ms) {
  if (!Watching()) return ChangeWait::kChanged;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Every request the server handled so far has its events queued after this.
  XSync(display_, False);
  for (;;) {
    // TakeDamage runs only after a damage event. Structure and RandR events have already set
    // pending_ inside DrainEvents.
    if (DrainEvents() && TakeDamage()) pending_ = true;
    if (pending_) {
      pending_ = false;
      return ChangeWait::kChanged;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ChangeWait::kQuiet;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Each poll is capped at 60000 ms; a longer timeout loops, with the deadline rechecked each
    // time.
    const int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
    // EINTR, or X data arriving, goes back round the loop to drain and check again.
    if (ready < 0 && errno != EINTR) return ChangeWait::kQuiet;
    // A wake is reported even if X events are also ready; those events are handled by the next
    // Wait.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      while (read(wake_fd_, &count, sizeof count) > 0) {
      }
      return ChangeWait::kWoken;
    }
  }
}

void DamageWatch::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // The write is non-blocking, so a counter at its limit makes it fail instead of waiting.
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // Only a full counter refuses, and then a wake is pending anyway.
  }
}

}  // namespace tolvane

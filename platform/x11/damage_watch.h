#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include "platform/screen_capture.h"

namespace tolvane {

// Tells the screen source when what it grabs has changed, so that a still screen costs
// nothing. XDamage on the grabbed drawable (the root, where only the grabbed rectangle
// counts, or one window) plus its structure and RandR notices, on a connection of its own:
// waiting on it never holds up the grabbing connection's other users. One thread watches;
// Wake may come from any thread.
class DamageWatch {
 public:
  explicit DamageWatch(const char* display_name);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // Whether the server has XDamage and XFixes (the watch is possible at all).
  bool Available() const { return display_ != nullptr && wake_fd_ >= 0; }
  // Watches `area` of the root (window 0) or the whole of `window`; the first Wait then
  // reports a change. A previous watch ends first. False when it could not start.
  bool Watch(unsigned long window, const CaptureRect& area);
  void Unwatch();
  bool Watching() const { return damage_ != 0; }

  // See ScreenCapture::WaitForChange.
  ChangeWait Wait(int timeout_ms);
  void Wake();

 private:
  // Reads every queued event; true when one of them was damage.
  bool DrainEvents();
  // Takes the accumulated damage; true when it touches the watched area.
  bool TakeDamage();
  void Select(long event_mask, int randr_mask);

  Display* display_ = nullptr;
  Window root_ = 0;
  int damage_event_base_ = 0;
  bool randr_ = false;
  int randr_event_base_ = 0;
  int wake_fd_ = -1;

  Window window_ = 0;  // 0: the root
  CaptureRect area_;
  Damage damage_ = 0;
  XID parts_ = 0;  // an XFixes region the damage is moved into
  bool pending_ = false;
};

}  // namespace tolvane

#pragma once

#include <optional>

#include "platform/x11/x_error_trap.h"

namespace tolvane {

// The window kit's requests about windows that may go at any moment (other programs'
// windows: thumbnails, closing by title; our own, which another program may destroy) on
// GDK's connection. It is our trap, not GDK's: GDK ends the program on an error of a
// request made before its trap that it reads while the trap stands, and a window that
// went leaves such errors behind. Ours traps what is made under it, lets a gone window's
// earlier errors end nothing and hands every other error to GDK. UI thread only.
class KitXErrorTrap {
 public:
  KitXErrorTrap();
  KitXErrorTrap(const KitXErrorTrap&) = delete;
  KitXErrorTrap& operator=(const KitXErrorTrap&) = delete;

  // GDK's X connection; null where the kit runs on no X display.
  Display* display() const { return display_; }
  // Syncs with the server and tells whether any request since construction failed.
  bool Failed() { return trap_ ? trap_->Failed() : true; }

 private:
  Display* display_ = nullptr;
  std::optional<XErrorTrap> trap_;
};

}  // namespace tolvane

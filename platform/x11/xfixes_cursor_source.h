#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "platform/x11/cursor_source.h"

namespace tolvane {

// CursorSource over XFixes on a connection of its own. Shape changes arrive as
// XFixesCursorNotify events, so a poll is one XQueryPointer round trip and never copies
// the image.
class XFixesCursorSource : public CursorSource {
 public:
  // nullptr when $DISPLAY cannot be opened or lacks XFIXES.
  static std::unique_ptr<XFixesCursorSource> Open();
  ~XFixesCursorSource() override;

  bool Begin() override;
  void End() override;
  bool Poll(CursorPoll* out) override;
  bool ReadImage(CursorImageInfo* info, uint32_t* pixels, size_t capacity) override;
  bool RootToWindow(unsigned long window, int x, int y, int* wx, int* wy) override;

 private:
  XFixesCursorSource(Display* display, int event_base);
  void DrainEvents();

  Display* display_;
  Window root_;
  int event_base_;
  unsigned long serial_ = 0;
};

}  // namespace tolvane

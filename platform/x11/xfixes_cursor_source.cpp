#include "platform/x11/xfixes_cursor_source.h"

#include <X11/extensions/Xfixes.h>

#include "platform/x11/content_insets.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {

std::unique_ptr<XFixesCursorSource> XFixesCursorSource::Open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base) ||
      !XFixesQueryVersion(display, &major, &minor) || major < 2) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XFixesCursorSource>(new XFixesCursorSource(display, event_base));
}

XFixesCursorSource::XFixesCursorSource(Display* display, int event_base)
    : display_(display), root_(DefaultRootWindow(display)), event_base_(event_base) {}

XFixesCursorSource::~XFixesCursorSource() { XCloseDisplay(display_); }

bool XFixesCursorSource::Begin() {
  XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (image != nullptr) {
    serial_ = image->cursor_serial;
    XFree(image);
  }
  return true;
}

void XFixesCursorSource::End() {
  XFixesSelectCursorInput(display_, root_, 0);
  XSync(display_, True);  // nobody reads the queue until the next Begin
}

void XFixesCursorSource::DrainEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != event_base_ + XFixesCursorNotify) continue;
    const auto* notify = reinterpret_cast<const XFixesCursorNotifyEvent*>(&event);
    // Serials only grow; a late notice must not undo a newer image already read.
    if (notify->cursor_serial > serial_) serial_ = notify->cursor_serial;
  }
}

bool XFixesCursorSource::Poll(CursorPoll* out) {
  DrainEvents();
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  out->x = rx;
  out->y = ry;
  out->serial = serial_;
  return true;
}

bool XFixesCursorSource::ReadImage(CursorImageInfo* info, uint32_t* pixels, size_t capacity) {
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (image == nullptr) return false;
  info->width = image->width;
  info->height = image->height;
  info->hotX = image->xhot;
  info->hotY = image->yhot;
  info->serial = image->cursor_serial;
  if (image->cursor_serial > serial_) serial_ = image->cursor_serial;
  const size_t count = static_cast<size_t>(image->width) * image->height;
  if (count <= capacity) {
    // One pixel per unsigned long, whatever the width of a long.
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint32_t>(image->pixels[i]);
  }
  XFree(image);
  return true;
}

bool XFixesCursorSource::RootToWindow(unsigned long window, int x, int y, int* wx, int* wy) {
  XErrorTrap trap(display_);  // the window may be gone
  Window child = None;
  const Bool same_screen =
      XTranslateCoordinates(display_, root_, static_cast<Window>(window), x, y, wx, wy, &child);
  // The cast leaves a window's invisible margins out: its picture starts inside them.
  const ContentInsets in = ReadContentInsets(display_, window);
  *wx -= in.left;
  *wy -= in.top;
  return same_screen && !trap.Failed();
}

}  // namespace tolvane

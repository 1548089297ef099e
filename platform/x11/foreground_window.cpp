/*
 * Decides whether the focused application fills the primary monitor, over a connection the probe
 * owns. The active window comes from _NET_ACTIVE_WINDOW or, failing that, from the input focus,
 * and its _NET_WM_PID names the foreground process. The primary monitor, trimmed to the work area,
 * gives four corners. At each corner the topmost viewable window containing it, frame included, is
 * checked against that process. One XErrorTrap spans the whole check, so windows vanishing
 * mid-query do not abort it.
 */
#include "platform/x11/foreground_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <vector>

#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

// Up to `max` 32-bit items of a property of type `type`; empty when absent.
std::vector<long> ReadLongs(Display* d, Window w, const char* name, Atom type, long max) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // Only a property of the asked type in 32-bit format is taken; Xlib hands 32-bit items back as
  // longs. The length `max` counts 32-bit units.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, max, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data != nullptr && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + n);
  }
  // Freed whenever Xlib set it, whether or not the type matched.
  if (data != nullptr) XFree(data);
  return out;
}

int WindowPid(Display* d, Window w) {
  const std::vector<long> pid = ReadLongs(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
  // 0 when the window publishes no pid; the caller treats 0 as no foreground process.
  return pid.empty() ? 0 : static_cast<int>(pid[0]);
}

ScreenRect PrimaryMonitor(Display* d, Window root) {
  // Starts as the whole X screen, which is kept when RandR lists no monitors.
  ScreenRect rect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  if (monitors == nullptr) return rect;
  for (int i = 0; i < count; ++i) {
    // The first monitor is taken unless a primary one is found, which replaces it and ends the
    // loop. For example, monitors A and B with B primary give B, and with neither primary give A.
    if (monitors[i].primary || i == 0) {
      rect = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
      if (monitors[i].primary) break;
    }
  }
  XRRFreeMonitors(monitors);
  return rect;
}

ScreenRect WorkArea(Display* d, Window root, const ScreenRect& fallback) {
  // Only the first four values are read, the first desktop's entry in _NET_WORKAREA; fewer than
  // four fall back to the monitor.
  const std::vector<long> area = ReadLongs(d, root, "_NET_WORKAREA", XA_CARDINAL, 4);
  if (area.size() < 4) return fallback;
  return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
          static_cast<int>(area[3])};
}

Window ActiveWindow(Display* d, Window root) {
  const std::vector<long> active = ReadLongs(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  // A zero entry counts as no active window and falls through to the input focus.
  if (!active.empty() && active[0] != 0) return static_cast<Window>(active[0]);
  // No window manager: the focus window's top-level ancestor.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // Climbs parents up to the window whose parent is the root. A focus of PointerRoot or the root
  // yields None, and so does a failed XQueryTree.
  while (focus != None && focus != PointerRoot && focus != root) {
    Window r = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, focus, &r, &parent, &children, &n)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return focus;
    focus = parent;
  }
  return None;
}

// Top-level windows from the bottom of the stack to the top.
std::vector<Window> Stacking(Display* d, Window root) {
  std::vector<Window> out;
  // Up to 65,536 windows from the window manager's stacking list; without that list, the root's
  // children, which XQueryTree also gives bottom to top.
  for (long w : ReadLongs(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 1 << 16)) {
    out.push_back(static_cast<Window>(w));
  }
  if (!out.empty()) return out;
  Window r = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &r, &parent, &children, &n)) out.assign(children, children + n);
  if (children != nullptr) XFree(children);
  return out;
}

struct StackedWindow {
  ScreenRect frame;
  int pid = 0;
};

// Visible windows with their frames in root coordinates, bottom to top.
std::vector<StackedWindow> VisibleWindows(Display* d, Window root) {
  std::vector<StackedWindow> out;
  for (Window w : Stacking(d, root)) {
    XWindowAttributes a{};
    // Windows that are unmapped, or destroyed since the list was read, are skipped.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) continue;
    // Missing extents count as zero. Example: a client at (10,30) of 800x600 with extents left 2,
    // right 2, top 28, bottom 2 gives the frame (8,2) 804x630.
    std::vector<long> e = ReadLongs(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    e.resize(4, 0);  // left, right, top, bottom
    const ScreenRect frame{x - static_cast<int>(e[0]), y - static_cast<int>(e[2]),
                           a.width + static_cast<int>(e[0] + e[1]),
                           a.height + static_cast<int>(e[2] + e[3])};
    out.push_back({frame, WindowPid(d, w)});
  }
  return out;
}

bool Contains(const ScreenRect& r, ScreenPoint p) {
  // Half-open: the points at x + width and at y + height lie outside.
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

void FullScreenCorners(const ScreenRect& monitor, const ScreenRect& work_area, ScreenPoint out[4]) {
  // Intersects the monitor with the work area and takes the inclusive corners of the overlap.
  // Example: monitor (0,0) 1920x1080 with a 40-pixel panel at the bottom, work area (0,0)
  // 1920x1040, gives (0,0), (1919,0), (0,1039) and (1919,1039).
  int left = std::max(monitor.x, work_area.x);
  int top = std::max(monitor.y, work_area.y);
  int right = std::min(monitor.x + monitor.width, work_area.x + work_area.width) - 1;
  int bottom = std::min(monitor.y + monitor.height, work_area.y + work_area.height) - 1;
  // With no overlap, as when the work area lies wholly beside the monitor, the monitor's own
  // corners are used.
  if (left > right || top > bottom) {
    left = monitor.x;
    top = monitor.y;
    right = monitor.x + monitor.width - 1;
    bottom = monitor.y + monitor.height - 1;
  }
  out[0] = {left, top};
  out[1] = {right, top};
  out[2] = {left, bottom};
  out[3] = {right, bottom};
}

ForegroundWindowProbe::~ForegroundWindowProbe() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool ForegroundWindowProbe::IsForegroundFullScreen(int* pid) {
  // The connection opens on first use and stays open until the probe is destroyed; a failed open
  // is tried again on the next call.
  if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return false;
  XErrorTrap trap(display_);  // windows come and go while we look at them
  const Window root = DefaultRootWindow(display_);
  const Window active = ActiveWindow(display_, root);
  if (active == None) return false;
  const int foreground = WindowPid(display_, active);
  if (foreground <= 0) return false;

  const ScreenRect monitor = PrimaryMonitor(display_, root);
  ScreenPoint corners[4];
  FullScreenCorners(monitor, WorkArea(display_, root, monitor), corners);
  const std::vector<StackedWindow> windows = VisibleWindows(display_, root);
  int covered = 0;
  for (const ScreenPoint& corner : corners) {
    // Walking from the top of the stack down, the first window holding the corner decides it. The
    // corner counts only if that window belongs to the foreground process, even when a lower
    // window would match.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if (!Contains(it->frame, corner)) continue;
      if (it->pid == foreground) ++covered;
      break;
    }
  }
  // Three of four corners suffice, so one corner hidden by another process's window still counts
  // as full screen. `pid` is written only on success.
  if (covered < 3) return false;
  *pid = foreground;
  return true;
}

}  // namespace tolvane

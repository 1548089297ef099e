/*
 * Finds the primary monitor's size over a short-lived connection, trying sources from the most to
 * the least specific: RandR 1.5 monitors, then the primary output's CRTC or else the first lit
 * one, then the whole X screen. The RandR calls run inside an XErrorTrap. Any source that gives a
 * zero width or height passes on to the next.
 */
#include "platform/x11/primary_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

ScreenExtent CrtcExtent(Display* d, XRRScreenResources* res, RRCrtc crtc) {
  ScreenExtent e;
  // An output that is off has no CRTC and yields {0, 0}.
  if (crtc == None) return e;
  if (XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, crtc)) {
    e = {static_cast<int>(info->width), static_cast<int>(info->height)};
    XRRFreeCrtcInfo(info);
  }
  return e;
}

// XRandR 1.5 monitors also cover monitors defined by hand on a single wide output.
ScreenExtent FromMonitors(Display* d, Window root) {
  ScreenExtent e;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  if (monitors == nullptr) return e;
  for (int i = 0; i < count; ++i) {
    // The first monitor stands until a primary one replaces it and ends the loop.
    if (monitors[i].primary || (i == 0)) e = {monitors[i].width, monitors[i].height};
    if (monitors[i].primary) break;
  }
  XRRFreeMonitors(monitors);
  return e;
}

ScreenExtent FromRandr(Display* d, Window root) {
  int major = 0;
  int minor = 0;
  // Monitors are asked for only when the server speaks RandR 1.5 or later; a 1.4 server goes
  // straight to the CRTCs.
  if (XRRQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
    ScreenExtent m = FromMonitors(d, root);
    if (m.width > 0 && m.height > 0) return m;
  }
  ScreenExtent e;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (res == nullptr) return e;
  RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary != None) {
    if (XRROutputInfo* out = XRRGetOutputInfo(d, res, primary)) {
      e = CrtcExtent(d, res, out->crtc);
      XRRFreeOutputInfo(out);
    }
  }
  int active = 0;
  ScreenExtent first;
  for (int i = 0; i < res->ncrtc; ++i) {
    ScreenExtent c = CrtcExtent(d, res, res->crtcs[i]);
    // The post-increment keeps only the first CRTC with a non-empty size in `first`, while
    // `active` counts all of them.
    if (c.width > 0 && c.height > 0 && active++ == 0) first = c;
  }
  XRRFreeScreenResources(res);
  // The primary output's CRTC wins over the first active one.
  if (e.width > 0 && e.height > 0) return e;
  if (first.width > 0) return first;
  return active == 0 ? ScreenExtent{} : e;
}

}  // namespace

ScreenExtent QueryPrimaryScreenSize() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {};
  ScreenExtent e;
  {
    XErrorTrap trap(d);
    int ev = 0;
    int err = 0;
    if (XRRQueryExtension(d, &ev, &err)) e = FromRandr(d, DefaultRootWindow(d));
  }
  if (e.width <= 0 || e.height <= 0) {
    const int s = DefaultScreen(d);
    e = {DisplayWidth(d, s), DisplayHeight(d, s)};
  }
  XCloseDisplay(d);
  return e;
}

}  // namespace tolvane

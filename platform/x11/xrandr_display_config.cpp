#include "platform/x11/xrandr_display_config.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sys/trace.h"
#include "platform/x11/virtual_monitor_edid.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputFree>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcFree>;
struct ProviderResourcesFree {
  void operator()(XRRProviderResources* r) const { XRRFreeProviderResources(r); }
};
struct ProviderInfoFree {
  void operator()(XRRProviderInfo* p) const { XRRFreeProviderInfo(p); }
};

// Whether the output's EDID property is our virtual monitor's.
bool ShowsOurEdid(Display* d, RROutput output) {
  const Atom edid = XInternAtom(d, "EDID", True);
  if (edid == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XRRGetOutputProperty(d, output, edid, 0, kEdidBlockSize / 4, False, False, AnyPropertyType,
                           &type, &format, &count, &left, &data) != Success) {
    return false;
  }
  const bool ours = data != nullptr && format == 8 && IsVirtualMonitorEdid(data, count);
  if (data != nullptr) XFree(data);
  return ours;
}

struct NamedOutput {
  RROutput id = 0;
  OutputInfo info;
};

NamedOutput FindOutput(Display* d, XRRScreenResources* res, const std::string& name) {
  for (int i = 0; i < res->noutput; ++i) {
    OutputInfo info(XRRGetOutputInfo(d, res, res->outputs[i]));
    if (info && std::string(info->name, static_cast<size_t>(info->nameLen)) == name) {
      return {res->outputs[i], std::move(info)};
    }
  }
  return {};
}

const XRRModeInfo* FindMode(XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == id) return &res->modes[i];
  }
  return nullptr;
}

// Union of the rectangles of every lit CRTC except `skip`, plus `extra` when not empty.
Rect LitBounds(Display* d, XRRScreenResources* res, RRCrtc skip, const Rect& extra) {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  auto add = [&](int x, int y, int w, int h) {
    if (!any) {
      x0 = x, y0 = y, x1 = x + w, y1 = y + h;
      any = true;
      return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y);
    x1 = std::max(x1, x + w), y1 = std::max(y1, y + h);
  };
  for (int i = 0; i < res->ncrtc; ++i) {
    if (res->crtcs[i] == skip) continue;
    CrtcInfo c(XRRGetCrtcInfo(d, res, res->crtcs[i]));
    if (c && c->mode != None && c->noutput > 0) {
      add(c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height));
    }
  }
  if (!extra.Empty()) add(extra.x, extra.y, extra.width, extra.height);
  if (!any) return {};
  // The screen always starts at the origin; only its size follows the CRTCs.
  return {0, 0, x1, y1};
}

// Resizes the root window, keeping the physical size at the current pixel density. The
// size is asked of the server: Xlib's cached screen size lags behind RandR changes.
void SetScreenSize(Display* d, Window root, int width, int height) {
  Window unused_root = 0;
  int x = 0, y = 0;
  unsigned cur_w = 0, cur_h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, root, &unused_root, &x, &y, &cur_w, &cur_h, &border, &depth)) return;
  if (width == static_cast<int>(cur_w) && height == static_cast<int>(cur_h)) return;
  const int screen = DefaultScreen(d);
  const int px_w = DisplayWidth(d, screen), px_h = DisplayHeight(d, screen);
  const int mm_w = DisplayWidthMM(d, screen), mm_h = DisplayHeightMM(d, screen);
  const double per_px_w = (mm_w > 0 && px_w > 0) ? double(mm_w) / px_w : 25.4 / 96;
  const double per_px_h = (mm_h > 0 && px_h > 0) ? double(mm_h) / px_h : 25.4 / 96;
  XRRSetScreenSize(d, root, width, height, static_cast<int>(std::lround(width * per_px_w)),
                   static_cast<int>(std::lround(height * per_px_h)));
}

// The root window's size as the server has it now.
void RootSize(Display* d, Window root, int* width, int* height) {
  Window unused_root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(d, root, &unused_root, &x, &y, &w, &h, &border, &depth);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

bool FitsScreenLimits(Display* d, Window root, int width, int height) {
  int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  if (!XRRGetScreenSizeRange(d, root, &min_w, &min_h, &max_w, &max_h)) return false;
  return width >= min_w && height >= min_h && width <= max_w && height <= max_h;
}

bool SharesCrtc(Display* d, XRRScreenResources* res, RRCrtc crtc) {
  CrtcInfo c(XRRGetCrtcInfo(d, res, crtc));
  return c && c->noutput > 1;
}

// A CRTC that `info` may use and that drives nothing now.
RRCrtc FreeCrtcFor(Display* d, XRRScreenResources* res, XRROutputInfo* info) {
  for (int i = 0; i < info->ncrtc; ++i) {
    CrtcInfo c(XRRGetCrtcInfo(d, res, info->crtcs[i]));
    if (c && c->noutput == 0) return info->crtcs[i];
  }
  return 0;
}

// Takes `output` off `crtc`; clones on the same CRTC stay on it as they were.
bool DetachOutput(Display* d, XRRScreenResources* res, RRCrtc crtc, RROutput output) {
  CrtcInfo c(XRRGetCrtcInfo(d, res, crtc));
  if (!c) return false;
  std::vector<RROutput> rest;
  for (int i = 0; i < c->noutput; ++i) {
    if (c->outputs[i] != output) rest.push_back(c->outputs[i]);
  }
  const Status st =
      rest.empty()
          ? XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0)
          : XRRSetCrtcConfig(d, res, crtc, CurrentTime, c->x, c->y, c->mode, c->rotation,
                             rest.data(), static_cast<int>(rest.size()));
  return st == RRSetConfigSuccess;
}

}  // namespace

XRandrDisplayConfig::XRandrDisplayConfig(std::string display_name)
    : display_name_(std::move(display_name)) {}

XRandrDisplayConfig::~XRandrDisplayConfig() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

Display* XRandrDisplayConfig::Connection() {
  if (display_ != nullptr) return display_;
  Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (d == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    Trace("display: RandR 1.5 is missing");
    XCloseDisplay(d);
    return nullptr;
  }
  display_ = d;
  return display_;
}

bool XRandrDisplayConfig::ReadOutputs(std::vector<OutputState>* outputs) {
  std::lock_guard lock(mu_);
  outputs->clear();
  Display* d = Connection();
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  XErrorTrap trap(d);
  Resources res(XRRGetScreenResourcesCurrent(d, root));
  if (!res) return false;
  const RROutput primary = XRRGetOutputPrimary(d, root);
  for (int i = 0; i < res->noutput; ++i) {
    OutputInfo info(XRRGetOutputInfo(d, res.get(), res->outputs[i]));
    if (!info) continue;
    OutputState s;
    s.name.assign(info->name, static_cast<size_t>(info->nameLen));
    s.connected = info->connection == RR_Connected;
    s.primary = res->outputs[i] == primary;
    s.has_modes = info->nmode > 0;
    s.virtual_monitor = s.connected && ShowsOurEdid(d, res->outputs[i]);
    if (info->crtc != 0) {
      CrtcInfo c(XRRGetCrtcInfo(d, res.get(), info->crtc));
      if (c && c->mode != None) {
        s.crtc = info->crtc;
        s.geometry = {c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height)};
      }
    }
    outputs->push_back(std::move(s));
  }
  return !trap.Failed();
}

bool XRandrDisplayConfig::ReadProviders(std::vector<ProviderState>* providers) {
  std::lock_guard lock(mu_);
  providers->clear();
  Display* d = Connection();
  if (d == nullptr) return false;
  XErrorTrap trap(d);
  Resources res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
  if (!res) return false;
  std::unique_ptr<XRRProviderResources, ProviderResourcesFree> list(
      XRRGetProviderResources(d, DefaultRootWindow(d)));
  if (!list) return false;
  for (int i = 0; i < list->nproviders; ++i) {
    std::unique_ptr<XRRProviderInfo, ProviderInfoFree> info(
        XRRGetProviderInfo(d, res.get(), list->providers[i]));
    if (!info) continue;
    ProviderState p;
    p.id = list->providers[i];
    p.source_output = (info->capabilities & RR_Capability_SourceOutput) != 0;
    p.sink_output = (info->capabilities & RR_Capability_SinkOutput) != 0;
    for (int o = 0; o < info->noutputs && !p.virtual_monitor; ++o) {
      p.virtual_monitor = ShowsOurEdid(d, info->outputs[o]);
    }
    providers->push_back(p);
  }
  return !trap.Failed();
}

bool XRandrDisplayConfig::SetProviderOutputSource(unsigned long sink, unsigned long source) {
  std::lock_guard lock(mu_);
  Display* d = Connection();
  if (d == nullptr) return false;
  XErrorTrap trap(d);
  XRRSetProviderOutputSource(d, sink, source);
  XSync(d, False);
  return !trap.Failed();
}

bool XRandrDisplayConfig::ReadScreenSize(int* width, int* height) {
  std::lock_guard lock(mu_);
  Display* d = Connection();
  if (d == nullptr) return false;
  XErrorTrap trap(d);
  RootSize(d, DefaultRootWindow(d), width, height);
  return !trap.Failed() && *width > 0 && *height > 0;
}

bool XRandrDisplayConfig::ReadMonitors(std::vector<MonitorState>* monitors) {
  std::lock_guard lock(mu_);
  monitors->clear();
  Display* d = Connection();
  if (d == nullptr) return false;
  XErrorTrap trap(d);
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  if (list == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    MonitorState m;
    if (char* name = list[i].name != None ? XGetAtomName(d, list[i].name) : nullptr) {
      m.name = name;
      XFree(name);
    }
    m.geometry = {list[i].x, list[i].y, list[i].width, list[i].height};
    m.primary = list[i].primary != 0;
    monitors->push_back(std::move(m));
  }
  XRRFreeMonitors(list);
  return !trap.Failed();
}

bool XRandrDisplayConfig::EnableOutput(const std::string& name, int x, int y) {
  std::lock_guard lock(mu_);
  Display* d = Connection();
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  XErrorTrap trap(d);
  Resources res(XRRGetScreenResources(d, root));
  if (!res) return false;
  NamedOutput out = FindOutput(d, res.get(), name);
  if (!out.info || out.info->nmode <= 0) return false;
  // A lit output keeps its mode; otherwise the preferred modes lead the list, and without
  // one the first mode is as good as any.
  RRMode mode_id = out.info->modes[0];
  if (out.info->crtc != 0) {
    CrtcInfo current(XRRGetCrtcInfo(d, res.get(), out.info->crtc));
    if (current && current->mode != None) mode_id = current->mode;
  }
  const XRRModeInfo* mode = FindMode(res.get(), mode_id);
  RRCrtc crtc = out.info->crtc;
  if (crtc != 0 && SharesCrtc(d, res.get(), crtc)) {
    // A clone moves to a CRTC of its own; the others keep theirs.
    if (!DetachOutput(d, res.get(), crtc, out.id)) return false;
    crtc = 0;
  }
  if (crtc == 0) crtc = FreeCrtcFor(d, res.get(), out.info.get());
  if (mode == nullptr || crtc == 0) return false;

  const Rect wanted{x, y, static_cast<int>(mode->width), static_cast<int>(mode->height)};
  const Rect after = LitBounds(d, res.get(), crtc, wanted);
  if (!FitsScreenLimits(d, root, after.width, after.height)) return false;
  int cur_w = 0, cur_h = 0;
  RootSize(d, root, &cur_w, &cur_h);
  // Grow before the CRTC is set (it must fit the screen), shrink only after.
  SetScreenSize(d, root, std::max(after.width, cur_w), std::max(after.height, cur_h));
  RROutput id = out.id;
  const Status st = XRRSetCrtcConfig(d, res.get(), crtc, CurrentTime, x, y, mode->id, RR_Rotate_0,
                                     &id, 1);
  if (st != RRSetConfigSuccess || trap.Failed()) return false;
  SetScreenSize(d, root, after.width, after.height);
  return !trap.Failed();
}

bool XRandrDisplayConfig::DisableOutput(const std::string& name) {
  std::lock_guard lock(mu_);
  Display* d = Connection();
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  XErrorTrap trap(d);
  Resources res(XRRGetScreenResources(d, root));
  if (!res) return false;
  NamedOutput out = FindOutput(d, res.get(), name);
  if (!out.info) return false;
  if (out.info->crtc == 0) return true;
  if (!DetachOutput(d, res.get(), out.info->crtc, out.id) || trap.Failed()) return false;
  const Rect left = LitBounds(d, res.get(), 0, {});
  if (!left.Empty() && FitsScreenLimits(d, root, left.width, left.height)) {
    SetScreenSize(d, root, left.width, left.height);
  }
  return !trap.Failed();
}

}  // namespace tolvane

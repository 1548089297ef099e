#include "platform/x11/shareable_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/x11/content_insets.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

constexpr size_t kMaxTitle = 511;

std::vector<unsigned long> ReadLongs(Display* d, Window w, const char* name, Atom type, long max) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, max, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data != nullptr && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool HasAtom(const std::vector<unsigned long>& atoms, Display* d, const char* name) {
  const Atom a = XInternAtom(d, name, False);
  return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

std::string Title(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False, utf8,
                         &actual, &format, &n, &after, &data) == Success &&
      data != nullptr && actual == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), n);
  }
  if (data != nullptr) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) title = name;
    if (name != nullptr) XFree(name);
  }
  // At most 511 characters, cut between UTF-8 sequences.
  size_t chars = 0, i = 0;
  for (; i < title.size(); ++i) {
    if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80 && chars++ == kMaxTitle) break;
  }
  title.resize(i);
  return title;
}

}  // namespace

bool IsShareableWindow(const ClientWindowFacts& w, int own_pid, unsigned long selected) {
  if (own_pid != 0 && w.pid == own_pid) return false;
  if (w.transientFor != 0) return false;
  if (!w.mapped && !w.minimised) return false;
  if (w.title.empty() || w.transparent) return false;
  if (!w.normalType || w.skipped) return false;
  if (w.minimised) return w.window == selected;
  return w.frameWidth > 50 && w.frameHeight > 50;
}

bool ReadClientWindow(Display* d, unsigned long w, ClientWindowFacts* out) {
  XErrorTrap trap(d);
  ClientWindowFacts f;
  f.window = w;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return false;
  f.mapped = a.map_state == IsViewable;
  const std::vector<unsigned long> pid = ReadLongs(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
  f.pid = pid.empty() ? 0 : static_cast<int>(pid[0]);
  Window owner = None;
  if (XGetTransientForHint(d, w, &owner)) f.transientFor = owner;
  const std::vector<unsigned long> state = ReadLongs(d, w, "_NET_WM_STATE", XA_ATOM, 32);
  const std::vector<unsigned long> wm_state =
      ReadLongs(d, w, "WM_STATE", XInternAtom(d, "WM_STATE", False), 2);
  f.minimised = HasAtom(state, d, "_NET_WM_STATE_HIDDEN") ||
                (!wm_state.empty() && wm_state[0] == IconicState);
  f.skipped = HasAtom(state, d, "_NET_WM_STATE_SKIP_TASKBAR");
  const std::vector<unsigned long> opacity =
      ReadLongs(d, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, 1);
  f.transparent = !opacity.empty() && opacity[0] == 0;
  const std::vector<unsigned long> types = ReadLongs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 16);
  f.normalType = types.empty() || HasAtom(types, d, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                 HasAtom(types, d, "_NET_WM_WINDOW_TYPE_DIALOG");
  std::vector<unsigned long> e = ReadLongs(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  e.resize(4, 0);  // left, right, top, bottom
  // A client-side-decorated window draws its own frame, inside invisible margins.
  const ContentInsets in = ReadContentInsets(d, w, a.width, a.height);
  f.frameWidth = a.width - in.left - in.right + static_cast<int>(e[0] + e[1]);
  f.frameHeight = a.height - in.top - in.bottom + static_cast<int>(e[2] + e[3]);
  f.title = Title(d, w);
  if (trap.Failed()) return false;
  *out = std::move(f);
  return true;
}

std::vector<unsigned long> ClientWindows(Display* d) {
  return ReadLongs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, 1 << 16);
}

bool MergeShareableWindows(const std::vector<ShareableWindow>& pass,
                           std::vector<ShareableWindow>* list) {
  bool changed = false;
  for (auto& r : *list) r.seen = false;
  for (const auto& p : pass) {
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const ShareableWindow& r) { return r.window == p.window; });
    if (it != list->end()) {
      it->seen = true;
      it->width = p.width;
      it->height = p.height;
      // The current title: the tile shows it, and a change puts the window first.
      it->title = p.title;
    } else {
      list->push_back(p);
      list->back().seen = true;
      changed = true;
    }
  }
  const size_t before = list->size();
  list->erase(std::remove_if(list->begin(), list->end(),
                             [](const ShareableWindow& r) { return !r.seen; }),
              list->end());
  changed |= list->size() != before;
  std::stable_sort(list->begin(), list->end(),
                   [](const ShareableWindow& a, const ShareableWindow& b) { return a.window < b.window; });
  return changed;
}

bool EnumShareableWindows(Display* d, int own_pid, unsigned long selected,
                          std::vector<ShareableWindow>* list) {
  std::vector<ShareableWindow> pass;
  for (unsigned long w : ClientWindows(d)) {
    ClientWindowFacts f;
    if (!ReadClientWindow(d, w, &f) || !IsShareableWindow(f, own_pid, selected)) continue;
    pass.push_back({f.window, f.frameWidth, f.frameHeight, false, f.title});
  }
  return MergeShareableWindows(pass, list);
}

}  // namespace tolvane

#include "platform/x11/top_level_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

bool ReadProperty(Display* d, Window w, Atom property, Atom type, int format,
                  std::vector<unsigned char>* out, unsigned long* count) {
  Atom actual = None;
  int actual_format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual,
                                    &actual_format, &n, &after, &data);
  bool ok = rc == Success && data != nullptr && actual == type && actual_format == format;
  if (ok) {
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    out->assign(data, data + n * unit);
    *count = n;
  }
  if (data != nullptr) XFree(data);
  return ok;
}

std::vector<Window> ManagedClients(Display* d) {
  std::vector<unsigned char> raw;
  unsigned long n = 0;
  std::vector<Window> result;
  if (ReadProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW,
                   32, &raw, &n)) {
    const auto* ids = reinterpret_cast<const long*>(raw.data());
    for (unsigned long i = 0; i < n; ++i) result.push_back(static_cast<Window>(ids[i]));
  }
  return result;
}

std::vector<Window> RootChildren(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> result;
  Window root_ret = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &root_ret, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) result.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return result;
}

std::vector<Window> ClientList(Display* d) {
  std::vector<Window> clients = ManagedClients(d);
  return clients.empty() ? RootChildren(d) : clients;
}

}  // namespace

std::string WindowTitle(Display* d, Window w) {
  std::vector<unsigned char> raw;
  unsigned long n = 0;
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (ReadProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, &raw, &n)) {
    return std::string(raw.begin(), raw.end());
  }
  if (ReadProperty(d, w, XA_WM_NAME, XA_STRING, 8, &raw, &n)) {
    return std::string(raw.begin(), raw.end());
  }
  return "";
}

Window FindTopLevelWindowByTitle(Display* d, const std::string& title) {
  XErrorTrap trap(d);  // windows may vanish while we read them
  for (Window w : ClientList(d)) {
    if (WindowTitle(d, w) == title) return w;
  }
  return None;
}

std::vector<Window> FindTopLevelWindowsByTitle(Display* d, const std::string& title) {
  XErrorTrap trap(d);
  std::vector<Window> candidates = ManagedClients(d);
  for (Window w : RootChildren(d)) {
    if (std::find(candidates.begin(), candidates.end(), w) == candidates.end()) {
      candidates.push_back(w);
    }
  }
  std::vector<Window> found;
  for (Window w : candidates) {
    if (WindowTitle(d, w) == title) found.push_back(w);
  }
  return found;
}

void ActivateTopLevelWindow(Display* d, Window w) {
  XErrorTrap trap(d);
  XMapRaised(d, w);
  const Window root = DefaultRootWindow(d);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: pager
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // Without a window manager nobody acts on the request; focus directly then.
  std::vector<unsigned char> raw;
  unsigned long n = 0;
  if (!ReadProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    &raw, &n)) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
  }
  XSync(d, False);
}

}  // namespace tolvane

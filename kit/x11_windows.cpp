/*
 * Connects the kit to X11 ClientMessages and to other programs' top-level windows. For incoming
 * messages, a GDK filter on a form's window turns two atoms into kit messages posted to the form
 * by id. For outgoing ones, it sends those atoms to one window or to every window with a given
 * title. It also asks the window manager to close windows by title through _NET_CLOSE_WINDOW on
 * the root window. Error traps surround the sends so that a window that has vanished shows up as a
 * trapped X error.
 */
#include "kit/x11_windows.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <vector>

#include "kit/kit_x_error_trap.h"
#include "platform/x11/top_level_window.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

// The atoms are interned on the first ClientMessage and reused on every later call. Matching
// events are removed from GDK's processing, and all other events continue; `data` carries the form
// id, not a pointer.
GdkFilterReturn ExternalFilter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != ClientMessage) return GDK_FILTER_CONTINUE;
  static Atom external = None, raise = None;
  if (external == None) {
    external = XInternAtom(ev->xclient.display, kKitExternalMessageAtom, False);
    raise = XInternAtom(ev->xclient.display, kKitRaiseRequestAtom, False);
  }
  unsigned message = 0;
  if (ev->xclient.message_type == external) message = kKitExternalMessage;
  if (ev->xclient.message_type == raise) message = kKitRaiseRequest;
  if (message == 0) return GDK_FILTER_CONTINUE;
  KitPostMessage(reinterpret_cast<uintptr_t>(data), message, 0, 0);
  return GDK_FILTER_REMOVE;
}

// With an empty event mask and no propagation, Xlib delivers the event only to the client that
// created `target`. The data words stay zero.
void SendClientMessage(Display* display, Window target, const char* atom) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = display;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(display, atom, False);
  ev.xclient.format = 32;
  XSendEvent(display, target, False, NoEventMask, &ev);
}

// Top-level client windows: _NET_CLIENT_LIST when a window manager keeps one.
std::vector<Window> ClientWindows(Display* d) {
  std::vector<Window> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  // Reads at most 1<<16 entries. The result is empty when no window manager sets the list or the
  // format is not 32-bit.
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1 << 16, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    auto* w = reinterpret_cast<Window*>(data);
    out.assign(w, w + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

void KitWatchExternalMessages(GdkWindow* window, KitWindowId form) {
  if (window == nullptr) return;
  gdk_window_add_filter(window, ExternalFilter, reinterpret_cast<gpointer>(form));
}

bool KitSendExternalMessage(Display* display, Window target) {
  // The trap turns a BadWindow for a missing target into a false result.
  XErrorTrap trap(display);
  SendClientMessage(display, target, kKitExternalMessageAtom);
  return !trap.Failed();
}

int KitSendRaiseRequestByTitle(Display* display, const std::string& title) {
  XErrorTrap trap(display);
  int asked = 0;
  for (Window w : FindTopLevelWindowsByTitle(display, title)) {
    SendClientMessage(display, w, kKitRaiseRequestAtom);
    ++asked;
  }
  // Syncing makes errors from these sends arrive while the trap is alive. The count is of requests
  // sent, not of windows that were raised.
  XSync(display, False);
  trap.Failed();
  return asked;
}

void KitCloseForeignWindowsByTitle(const std::string& title, const std::set<unsigned long>& skip) {
  KitXErrorTrap trap;  // GDK's connection, and windows of other programs
  Display* d = trap.display();
  if (d == nullptr) return;
  const Atom close = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  for (Window w : ClientWindows(d)) {
    // `skip` lists X windows that must stay open, so they are passed over even when their title
    // matches.
    if (skip.count(w) != 0 || WindowTitle(d, w) != title) continue;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = close;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;  // a pager-like source: honoured as the user's request
    // Sent to the root window with the substructure masks, since the window manager, not the
    // client, handles _NET_CLOSE_WINDOW.
    XSendEvent(d, DefaultRootWindow(d), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }
}

}  // namespace tolvane

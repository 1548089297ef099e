#include "platform/x11/x_error_trap.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/trace.h"

// Xlib's extension hooks; after the standard headers, as it defines min and max.
#include <X11/Xlibint.h>
#include <X11/extensions/damagewire.h>
#include <X11/extensions/render.h>
#undef min
#undef max

namespace tolvane {
namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
using AfterFunction = int (*)(Display*);

// A connection a trap was used on: Xlib shows us each of its errors (its wire-to-error
// hook) before the process's handler, whichever handler that is at the moment.
struct Connection {
  Display* display = nullptr;
  std::array<WireToError, 256> previous{};  // the hooks ours replaced, by error code
  // The extensions' "gone" errors on this connection (their codes are given out per
  // connection); -1 where the server has no such extension.
  int damage_gone = -1;
  int picture_gone = -1;
  std::vector<XErrorTrap*> traps;  // open, in the order they began
};

// Guards the connections and their traps' lists and counts. Taken with a display locked
// (the hook runs so), so nothing holding it may wait for a display.
std::mutex g_lock;
std::vector<std::unique_ptr<Connection>> g_connections;
// One connection is set up at a time; held across requests, never taken by the hook.
std::mutex g_setting_up;

// The toolkit's connection, and the handler the toolkit puts in front for the length of
// each of its own traps (its process-wide one: GDK uses the same for both).
std::atomic<Display*> g_toolkit{nullptr};
std::atomic<XErrorHandler> g_toolkit_handler{nullptr};
// Every request on the toolkit's connection before this one was made while no toolkit
// trap was open, so one that is open began here or later.
std::atomic<unsigned long> g_toolkit_untrapped_until{0};
AfterFunction g_toolkit_after = nullptr;  // the after-function ours replaced

// The process handler ours took over from: what the hooks pass on reaches it there.
std::atomic<XErrorHandler> g_next_handler{nullptr};
// Set while this thread is in a handler further down the chain: one that hands errors
// back to whoever it took over from (SDL's does) must not bring them round again.
thread_local bool t_passing_on = false;

Connection* Find(Display* display) {
  for (const auto& c : g_connections) {
    if (c->display == display) return c.get();
  }
  return nullptr;
}

// Errors that only say a resource is not there (any more) that another program can take
// away: a window, a pixmap (a window's off-screen picture), anything drawn on, and what
// the server made for a window and dropped with it (damage watches, pictures). In a
// program that frees what it made once, only another program's doing leaves them.
bool SaysGone(const Connection& c, int code) {
  return code == BadWindow || code == BadPixmap || code == BadDrawable ||
         code == c.damage_gone || code == c.picture_gone;
}

bool ToolkitTrapOpen() {
  const XErrorHandler toolkit = g_toolkit_handler.load();
  return toolkit != nullptr && _XErrorFunction == toolkit;
}

// After each Xlib call on the toolkit's connection, on the thread that made it.
int AfterToolkitCall(Display* display) {
  if (!ToolkitTrapOpen()) g_toolkit_untrapped_until = XNextRequest(display);
  return g_toolkit_after != nullptr ? g_toolkit_after(display) : 0;
}

Bool OnWireError(Display* display, XErrorEvent* event, xError* wire);

int OnCloseDisplay(Display* display, XExtCodes*) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::erase_if(g_connections, [display](const auto& c) { return c->display == display; });
  if (g_toolkit == display) g_toolkit = nullptr;
  return 0;
}

void Watch(Display* display) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (Find(display) != nullptr) return;
  }
  std::lock_guard<std::mutex> setting_up(g_setting_up);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (Find(display) != nullptr) return;
  }
  auto c = std::make_unique<Connection>();
  c->display = display;
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "DAMAGE", &opcode, &event, &error)) c->damage_gone = error + BadDamage;
  if (XQueryExtension(display, "RENDER", &opcode, &event, &error)) c->picture_gone = error + BadPicture;
  // Forgotten when the display closes: another may come at the same address.
  if (XExtCodes* codes = XAddExtension(display); codes != nullptr) {
    XESetCloseDisplay(display, codes->extension, OnCloseDisplay);
  }
  Connection* watched = c.get();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_connections.push_back(std::move(c));
  }
  for (int code = 1; code < 256; ++code) {
    WireToError previous = XESetWireToError(display, code, OnWireError);
    if (previous == OnWireError) previous = nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    watched->previous[code] = previous;
  }
}

// What becomes of an error on a watched connection.
enum class Verdict { kTrapped, kToolkits, kGone, kPassOn };

int Handler(Display* display, XErrorEvent* event);

}  // namespace

class XErrorRouter {
 public:
  static void Open(XErrorTrap* trap) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (Connection* c = Find(trap->display_); c != nullptr) c->traps.push_back(trap);
  }

  static void Close(XErrorTrap* trap) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (Connection* c = Find(trap->display_); c != nullptr) std::erase(c->traps, trap);
  }

  static Verdict Judge(Display* display, const XErrorEvent& e) {
    std::lock_guard<std::mutex> lock(g_lock);
    const Connection* c = Find(display);
    if (c == nullptr) return Verdict::kPassOn;
    XErrorTrap* trap = nullptr;  // the innermost of ours the request was made in
    for (auto it = c->traps.rbegin(); it != c->traps.rend() && trap == nullptr; ++it) {
      if ((*it)->first_serial_ <= e.serial) trap = *it;
    }
    // The toolkit counts what it sent in its own trap, unless a trap of ours began inside
    // that one: requests before its trap began, gone windows included, are not its.
    if (display == g_toolkit && ToolkitTrapOpen()) {
      const unsigned long toolkit_from = g_toolkit_untrapped_until;
      if (e.serial >= toolkit_from && (trap == nullptr || trap->first_serial_ <= toolkit_from)) {
        return Verdict::kToolkits;
      }
    }
    if (trap != nullptr) {
      ++trap->errors_;
      trap->last_error_ = e.error_code;
      return Verdict::kTrapped;
    }
    return SaysGone(*c, e.error_code) ? Verdict::kGone : Verdict::kPassOn;
  }

  static bool Failed(const XErrorTrap& trap) {
    std::lock_guard<std::mutex> lock(g_lock);
    return trap.errors_ > 0;
  }

  static int LastError(const XErrorTrap& trap) {
    std::lock_guard<std::mutex> lock(g_lock);
    return trap.last_error_;
  }
};

namespace {

// Runs with the display locked: asks the server nothing. False drops the error.
Bool OnWireError(Display* display, XErrorEvent* event, xError* wire) {
  WireToError previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (const Connection* c = Find(display); c != nullptr) previous = c->previous[wire->errorCode];
  }
  if (previous != nullptr && !previous(display, event, wire)) return False;
  switch (XErrorRouter::Judge(display, *event)) {
    case Verdict::kTrapped:
      return False;
    case Verdict::kToolkits:
      return True;
    case Verdict::kGone:
      Trace("X error %d (request %d.%d): 0x%lx is gone", event->error_code,
            event->request_code, event->minor_code, event->resourceid);
      return False;
    case Verdict::kPassOn:
      break;
  }
  Trace("X error %d (request %d.%d) outside a trap: passed on", event->error_code,
        event->request_code, event->minor_code);
  return True;
}

// The process's handler while ours is in front. Errors of watched connections come here
// judged already; those of the others are judged by what a core error says.
int Handler(Display* display, XErrorEvent* event) {
  const int code = event->error_code;
  if (code == BadWindow || code == BadPixmap || code == BadDrawable) {
    Trace("X error %d (request %d.%d): 0x%lx is gone", code, event->request_code,
          event->minor_code, event->resourceid);
    return 0;
  }
  const XErrorHandler next = g_next_handler.load();
  if (next == nullptr || t_passing_on) {
    Trace("X error %d (request %d.%d) outside a trap", code, event->request_code,
          event->minor_code);
    return 0;
  }
  t_passing_on = true;
  const int result = next(display, event);
  t_passing_on = false;
  return result;
}

}  // namespace

void XErrorTrap::ClaimHandler() {
  const XErrorHandler before = XSetErrorHandler(&Handler);
  if (before != &Handler) g_next_handler = before;
}

void XErrorTrap::ShareWithToolkit(Display* display) {
  ClaimHandler();
  Watch(display);
  if (g_toolkit == display) return;
  g_toolkit_handler = g_next_handler.load();
  g_toolkit_untrapped_until = XNextRequest(display);
  g_toolkit_after = XSetAfterFunction(display, AfterToolkitCall);
  if (g_toolkit_after == AfterToolkitCall) g_toolkit_after = nullptr;
  g_toolkit = display;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  Watch(display_);
  XSync(display_, False);  // errors of earlier requests are not ours
  first_serial_ = NextRequest(display_);
  XErrorRouter::Open(this);
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  XErrorRouter::Close(this);
}

bool XErrorTrap::Failed() {
  XSync(display_, False);
  return XErrorRouter::Failed(*this);
}

int XErrorTrap::last_error_code() const { return XErrorRouter::LastError(*this); }

}  // namespace tolvane

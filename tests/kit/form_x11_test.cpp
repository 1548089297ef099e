// Forms under the test X server and its window manager: what other X clients see,
// input, modal owners, the close sequence, and messages from another process.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_notifier.h"
#include "kit/form.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/kit_event.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"
#include "ui/window_notifier.h"
#include "kit/x11_windows.h"
#include "platform/x11/top_level_window.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

// The spawned sender process gets this process's environment plus its target variable.
extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::DemoForm;
using test::DemoLog;

// Started again as "another process", this program only sends the external message.
const int kSenderRole = [] {
  // Runs during static initialisation, before gtest starts. When the target variable is set, the
  // process opens its own display connection, sends the external message to the window id in the
  // variable (base 0 accepts the decimal the parent writes), and exits. Its exit status tells the
  // parent whether the display opened and the send succeeded.
  const char* target = std::getenv("KIT_TEST_EXTERNAL_TARGET");
  if (target == nullptr) return 0;
  Display* d = XOpenDisplay(nullptr);
  const bool ok = d != nullptr && KitSendExternalMessage(d, std::strtoul(target, nullptr, 0));
  if (d != nullptr) XCloseDisplay(d);
  // _exit ends the sender at once, so no test of this program runs in it.
  _exit(ok ? 0 : 1);
}();

struct Rect {
  // Root-window coordinates and size, in pixels.
  int x = 0, y = 0, width = 0, height = 0;
};

class Forms : public test::KitX11Test {
 protected:
  // A demo form titled "Vantor", shown and focused, centred unless asked not to (UI thread).
  static KitWindowId ShowDemo(DemoLog* log, bool centred = true) {
    // The form is built from demo.xml and titled "Vantor". Tests wait for "freed" in its log to
    // know the object is gone.
    auto* form = new DemoForm(log, "demo.xml");
    const KitWindowId id = form->Create(0, "Vantor");
    if (centred) KitCenterWindow(id);
    KitShowWindow(id, true, true);
    return id;
  }

  Window WaitForWindow(const std::string& title) {
    Window w = 0;
    // Polls until a top-level window with the title exists and is viewable. On a timeout it
    // returns 0, which the tests assert against.
    const bool shown = Poll([&] {
      w = FindTopLevelWindowByTitle(d_, title);
      XWindowAttributes a{};
      return w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    });
    return shown ? w : 0;
  }

  // Whether the window manager lists `w` among its client windows (_NET_CLIENT_LIST).
  bool Listed(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads up to 65536 ids from the window manager's client list. Xlib returns format-32 items as
    // longs, hence the unsigned long view.
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), 0,
                           1 << 16, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      found = std::find(ids, ids + n, w) != ids + n;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  Rect RootRect(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    Rect r;
    Window child = 0;
    // Only the window's own origin and size are measured, translated to the root; frame
    // decorations are not counted.
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &r.x, &r.y, &child);
    r.width = a.width;
    r.height = a.height;
    return r;
  }

  Rect WorkArea() {
    // Falls back to the whole screen when _NET_WORKAREA is missing or has fewer than four values.
    // A work area of 0, 0, 1024, 768 puts a centred 420-wide window at x 302.
    Rect r{0, 0, DisplayWidth(d_, 0), DisplayHeight(d_, 0)};
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_WORKAREA", False), 0, 4,
                           False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        n == 4) {
      auto* v = reinterpret_cast<long*>(data);
      r = Rect{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    }
    if (data != nullptr) XFree(data);
    return r;
  }

  // Centre of a named control in root coordinates (asked on the UI thread).
  static void ControlCentre(KitWindowId id, const std::string& name, int* x, int* y) {
    // Runs on the UI thread. A failed assertion returns from the lambda alone and leaves *x and *y
    // unchanged. The allocation's centre is translated into the top-level window and then offset
    // by that window's screen origin.
    OnUi([&] {
      KitForm* form = KitFindForm(id);
      ASSERT_NE(form, nullptr);
      GtkWidget* w = form->FindWidget(name);
      ASSERT_NE(w, nullptr);
      GtkAllocation a{};
      gtk_widget_get_allocation(w, &a);
      int wx = 0, wy = 0, ox = 0, oy = 0;
      gtk_widget_translate_coordinates(w, GTK_WIDGET(form->gtk_window()), a.width / 2,
                                       a.height / 2, &wx, &wy);
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form->gtk_window())), &ox, &oy);
      *x = ox + wx;
      *y = oy + wy;
    });
  }


  // Writes the screen area of `r` (with a margin) to a PNG; returns its path.
  std::string Screenshot(const Rect& r, const std::string& name) {
    const int m = 20;
    // A 20-pixel margin is added on each side and clipped to the screen, so a window at the edge
    // still yields a valid grab.
    const int x = std::max(0, r.x - m), y = std::max(0, r.y - m);
    const int w = std::min(DisplayWidth(d_, 0) - x, r.width + 2 * m);
    const int h = std::min(DisplayHeight(d_, 0) - y, r.height + 2 * m);
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, w, h, AllPlanes, ZPixmap);
    // An empty path means the screen could not be read.
    if (img == nullptr) return "";
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // The surface is flushed before its data is written directly and marked dirty after, as cairo
    // requires.
    cairo_surface_flush(s);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < h; ++row) {
      auto* px = reinterpret_cast<uint32_t*>(out + row * stride);
      for (int col = 0; col < w; ++col) px[col] = static_cast<uint32_t>(XGetPixel(img, col, row));
    }
    cairo_surface_mark_dirty(s);
    char cwd[4096] = {0};
    // The PNG is written under the current directory, or "." when it cannot be read.
    const std::string path = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + name;
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
    return path;
  }
};

TEST_F(Forms, DemoFormShowsCentredWithItsTitleClassAndLayoutSize) {
  DemoLog log;
  KitWindowId id = 0;
  Run(
      [&] {
        auto* form = new DemoForm(&log, "demo.xml");
        id = form->Create(0, "Vantor");
        ASSERT_NE(id, 0u);
        // The 96 dpi test server must read as 100 %, the base the 420 by 300 checks below assume.
        EXPECT_EQ(KitDisplayScale(), 100) << "the test server runs at 96 dpi";
        // The layout was built, and OnLayoutReady ran, inside Create.
        ASSERT_EQ(log.events, std::vector<std::string>{"layout-ready"});
        KitCenterWindow(id);
        KitShowWindow(id, true, true);
      },
      [&] {
        const Window w = WaitForWindow("Vantor");
        ASSERT_NE(w, 0u);
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(d_, w, &hint));
        EXPECT_STREQ(hint.res_name, "Vantor");
        EXPECT_STREQ(hint.res_class, "Vantor");
        XFree(hint.res_name);
        XFree(hint.res_class);
        EXPECT_EQ(WindowTitle(d_, w), "Vantor");
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(d_, w, &hints, &supplied));
        // Equal minimum and maximum hints mean the window manager is told the layout's size is
        // fixed.
        EXPECT_EQ(hints.min_width, 420);
        EXPECT_EQ(hints.max_width, 420);
        EXPECT_EQ(hints.min_height, 300);
        EXPECT_EQ(hints.max_height, 300);

        const Rect r = RootRect(w);
        EXPECT_EQ(r.width, 420);
        EXPECT_EQ(r.height, 300);
        const Rect wa = WorkArea();
        // The window is centred in the work area, not on the whole screen, within one pixel of
        // rounding.
        EXPECT_NEAR(r.x, wa.x + (wa.width - 420) / 2, 1);
        EXPECT_NEAR(r.y, wa.y + (wa.height - 300) / 2, 1);
        // Gives the window time to paint before the screenshot.
        std::this_thread::sleep_for(300ms);
        const std::string shot = Screenshot(r, "kit_demo_form.png");
        std::cout << "screenshot: " << shot << std::endl;

        // The close button: closing hook, destroy, then the object is freed.
        int x = 0, y = 0;
        ControlCentre(id, "closebtn", &x, &y);
        // The close button runs the closing hook with code 0, then the destroy hook, then the
        // destructor, in that order.
        Click(x, y);
        EXPECT_TRUE(WaitUntil([&] { return log.freed; }));
        OnUi([&] {
          EXPECT_EQ(log.events, (std::vector<std::string>{"layout-ready", "closing 0",
                                                          "destroyed", "freed"}));
          // Once freed, the id no longer resolves to a form.
          EXPECT_EQ(KitFindForm(id), nullptr);
        });
        EXPECT_FALSE(KitWindowExists(id));
        EXPECT_TRUE(Poll([&] { return FindTopLevelWindowByTitle(d_, "Vantor") == 0; }));
        // Late posts and closes to the gone window are dropped.
        KitPostMessage(id, kKitWmUser + 1);
        KitCloseWindow(id);
        OnUi([] {});
      });
}

TEST_F(Forms, ARefusedCloseKeepsTheWindowAndACloseWhileClosingIsIgnored) {
  DemoLog log;
  KitWindowId id = 0;
  Run(
      [&] {
        id = ShowDemo(&log, false);
        // Set on the UI thread after showing, so any later close is refused.
        log.refuse_close = true;
      },
      [&] {
        ASSERT_NE(WaitForWindow("Vantor"), 0u);
        // A close asked from another thread reaches the hook with its code: "closing 7".
        std::thread([&] { KitCloseWindow(id, 7); }).join();  // from another thread
        // Sent while the first close is still pending, so no "closing 8" appears.
        KitCloseWindow(id, 8);                               // already closing: ignored
        EXPECT_TRUE(WaitUntil([&] { return log.events.size() >= 2; }));
        // After the hook entry appears, the wait leaves time for a wrongly accepted second close
        // to show up in the log.
        std::this_thread::sleep_for(400ms);
        OnUi([&] {
          EXPECT_EQ(log.events, (std::vector<std::string>{"layout-ready", "closing 7"}));
          ASSERT_NE(KitFindForm(id), nullptr);
          // A refused close must clear the closing state, or the close with code 9 below would be
          // ignored as well.
          EXPECT_FALSE(KitFindForm(id)->closing());
          log.refuse_close = false;
        });
        KitCloseWindow(id, 9);
        EXPECT_TRUE(WaitUntil([&] { return log.freed; }));
        // The third entry proves the later close reached the hook, and the wait on freed proves it
        // went through.
        OnUi([&] { EXPECT_EQ(log.events[2], "closing 9"); });
      });
}

TEST_F(Forms, AModalChildBlocksItsOwnerUntilBothStackedChildrenClose) {
  DemoLog owner_log, first_log, second_log;
  KitWindowId owner = 0, first = 0, second = 0;
  Run(
      [&] {
        owner = ShowDemo(&owner_log);
      },
      [&] {
        ASSERT_NE(WaitForWindow("Vantor"), 0u);
        int x = 0, y = 0;
        ControlCentre(owner, "clickme", &x, &y);
        Click(x, y);
        // A baseline: before any modal child opens, a click on clickme counts.
        ASSERT_TRUE(WaitUntil([&] { return owner_log.clicks == 1; })) << "the owner takes clicks";

        OnUi([&] {
          auto* a = new DemoForm(&first_log, "child.xml");
          // Both children are created and made modal in one UI task, stacked over the same owner.
          first = a->Create(owner, "Dialog");
          a->ShowModal();
          auto* b = new DemoForm(&second_log, "child.xml");
          second = b->Create(owner, "Dialog");
          b->ShowModal();
          EXPECT_FALSE(KitIsWindowEnabled(owner));
        });
        ASSERT_NE(WaitForWindow("Dialog"), 0u);
        // The children sit centred over the owner, clear of its "clickme" button.
        const Window child = FindTopLevelWindowByTitle(d_, "Dialog");
        const Rect cr = RootRect(child);
        const Rect orr = RootRect(FindTopLevelWindowByTitle(d_, "Vantor"));
        // Each child's centre must lie within one pixel of the owner's centre.
        EXPECT_NEAR(cr.x + cr.width / 2, orr.x + orr.width / 2, 1);
        EXPECT_NEAR(cr.y + cr.height / 2, orr.y + orr.height / 2, 1);
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // WM_TRANSIENT_FOR must hold one window id.
        XGetWindowProperty(d_, child, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data);
        EXPECT_EQ(n, 1u) << "a modal child is transient for its owner";
        if (data != nullptr) XFree(data);

        // While both children are open, the click on the owner's button must not count.
        Click(x, y);
        KitCloseWindow(first);
        ASSERT_TRUE(WaitUntil([&] { return first_log.freed; }));
        Click(x, y);
        OnUi([&] {
          EXPECT_EQ(owner_log.clicks, 1) << "input reached the owner under a modal child";
          // Closing one of two children must leave the owner disabled.
          EXPECT_FALSE(KitIsWindowEnabled(owner)) << "one of two modal children still open";
        });
        KitCloseWindow(second);
        ASSERT_TRUE(WaitUntil([&] { return second_log.freed; }));
        OnUi([&] { EXPECT_TRUE(KitIsWindowEnabled(owner)); });
        Click(x, y);
        // After the last child closes, clicks reach the owner again and the count goes to 2.
        EXPECT_TRUE(WaitUntil([&] { return owner_log.clicks == 2; }))
            << "the owner did not get its input back";
      });
}

// A modal box written the Windows way: it disables its owner before it shows, and its
// closing hook may enable the owner again (or not). Two such boxes stacked over one
// owner, closed in either order, and a lone box that never enables its owner: the owner
// stays locked until the last box goes, then it takes input again.
class PortedBox : public DemoForm {
 public:
  // enables_owner chooses whether the closing hook re-enables the owner, as some boxes written the
  // Windows way do and others never do.
  PortedBox(DemoLog* log, bool enables_owner) : DemoForm(log, "child.xml"), enables_owner_(enables_owner) {}
  // The box's modal run, step by step: create, disable the owner, show, mark, centre.
  KitWindowId RunModal(KitWindowId owner) {
    const KitWindowId id = Create(owner, "Dialog");
    if (id == 0) return 0;
    // The owner is disabled before the box is shown or marked modal. The test needs the owner to
    // stay locked while any box is open, even after another box's closing hook enables it again.
    KitEnableWindow(owner, false);
    KitShowWindow(id, true, true);
    ShowModal();
    KitCenterWindow(id);
    return id;
  }
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override {
    // Runs before the base hook, so the owner is enabled while this box is still closing.
    if (enables_owner_) KitEnableWindow(this->owner(), true);
    return DemoForm::OnWindowClosing(message, wParam, lParam, handled);
  }

 private:
  bool enables_owner_;
};

TEST_F(Forms, StackedModalBoxesPortedStepByStepHoldTheOwnerUntilTheLastCloses) {
  DemoLog owner_log;
  KitWindowId owner = 0;
  Run(
      [&] {
        owner = ShowDemo(&owner_log);
      },
      [&] {
        ASSERT_NE(WaitForWindow("Vantor"), 0u);
        int x = 0, y = 0;
        ControlCentre(owner, "clickme", &x, &y);
        // Carries across scenarios: each scenario adds exactly one counted click, after its boxes
        // are gone.
        int expected_clicks = 0;
        struct Scenario {
          const char* what;
          std::vector<bool> enables_owner;  // per box, in the order they open
          std::vector<size_t> close_order;
        };
        const Scenario scenarios[] = {
            {"the enabling box closes first", {true, false}, {0, 1}},
            {"the other box closes first", {true, false}, {1, 0}},
            {"a lone box that never enables its owner", {false}, {0}},
        };
        for (const Scenario& sc : scenarios) {
          SCOPED_TRACE(sc.what);
          std::vector<std::unique_ptr<DemoLog>> logs;
          std::vector<KitWindowId> boxes;
          // Each log sits in its own allocation, so the pointers the boxes keep stay valid while
          // the vector grows.
          for (size_t k = 0; k < sc.enables_owner.size(); ++k) logs.push_back(std::make_unique<DemoLog>());
          OnUi([&] {
            for (size_t k = 0; k < sc.enables_owner.size(); ++k) {
              // All boxes of a scenario open in one UI task, in the order of enables_owner.
              boxes.push_back((new PortedBox(logs[k].get(), sc.enables_owner[k]))->RunModal(owner));
            }
            EXPECT_FALSE(KitIsWindowEnabled(owner));
          });
          ASSERT_NE(WaitForWindow("Dialog"), 0u);
          for (size_t n = 0; n < sc.close_order.size(); ++n) {
            // Before each close, the click on the owner's button must not count, since at least
            // one box is still open.
            Click(x, y);
            OnUi([&] {
              EXPECT_EQ(owner_log.clicks, expected_clicks) << "input reached the owner under a box";
              EXPECT_FALSE(KitIsWindowEnabled(owner)) << "a box still open no longer holds the owner";
            });
            const size_t k = sc.close_order[n];
            KitCloseWindow(boxes[k]);
            // Each box must be freed before the next click, so the following check sees the closed
            // box's effect.
            ASSERT_TRUE(WaitUntil([&] { return logs[k]->freed; }));
          }
          // After the last box goes, the owner must be enabled, whether or not any box re-enabled
          // it.
          OnUi([&] { EXPECT_TRUE(KitIsWindowEnabled(owner)) << "the owner is locked for good"; });
          Click(x, y);
          // The expected count moves only for the click sent after the unlock.
          ++expected_clicks;
          EXPECT_TRUE(WaitUntil([&] { return owner_log.clicks == expected_clicks; }));
        }
        // Outside a modal run the switch still works, and it does not count.
        OnUi([&] {
          KitEnableWindow(owner, false);
          // Two disables followed by one enable leave the owner enabled, so outside a modal run
          // the call is a plain switch, not a counter.
          KitEnableWindow(owner, false);
          EXPECT_FALSE(KitIsWindowEnabled(owner));
          KitEnableWindow(owner, true);
          EXPECT_TRUE(KitIsWindowEnabled(owner));
        });
      });
}

TEST_F(Forms, MessagesFromOtherThreadsAndAnotherProcessReachTheForm) {
  DemoLog log;
  KitWindowId id = 0;
  Run(
      [&] {
        id = ShowDemo(&log, false);
      },
      [&] {
        const Window w = WaitForWindow("Vantor");
        ASSERT_NE(w, 0u);
        // The engine's notifier, from an engine-like thread, with a record by value.
        NotifierSlot slot;
        // The slot hands posts to a notifier bound to this window id; it is cleared at the end of
        // the test.
        slot.Set(std::make_shared<KitWindowNotifier>(id));
        std::thread([&] {
          // The record holds bytes 0 to 19, so the last byte must read 19.
          std::vector<uint8_t> record(20);
          for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
          slot.Post(kKitWmUser + 25, 0, 20, record);
          // The buffer is overwritten right after Post. The test expects 19 in the last byte, so
          // the form must see the bytes as they were when posted.
          record.assign(20, 0xEE);  // the sender reuses its buffer at once
          // A post without a record logs an empty data entry.
          slot.Post(kKitWmUser + 1, 5, -3);
        }).join();
        // Three entries: "layout-ready" and the two posts.
        ASSERT_TRUE(WaitUntil([&] { return log.events.size() >= 3; }));
        OnUi([&] {
          // kKitWmUser + 25 logs as 1049 and kKitWmUser + 1 as 1025; lParam keeps its sign, -3.
          EXPECT_EQ(log.events[1], "msg 1049 0 20");
          ASSERT_EQ(log.data[0].size(), 20u);
          EXPECT_EQ(log.data[0][19], 19);
          EXPECT_EQ(log.events[2], "msg 1025 5 -3");
          EXPECT_TRUE(log.data[1].empty());
        });

        // Another process sends the registered ClientMessage to the window.
        std::string env_target = "KIT_TEST_EXTERNAL_TARGET=" + std::to_string(w);
        std::vector<char*> env;
        // The parent's whole environment is passed on; the added target variable sends the child
        // down the sender branch.
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back(env_target.data());
        env.push_back(nullptr);
        // Without a gtest filter, because the sender exits during static initialisation.
        char arg0[] = "sender";
        char* argv[] = {arg0, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The external message adds this exact entry; the wait ends once it appears anywhere in
        // the log.
        EXPECT_TRUE(WaitUntil([&] {
          for (auto& e : log.events) if (e == "msg 2025 0 0") return true;
          return false;
        }));

        // Timers: periodic WM_TIMER with the id until killed.
        KitSetTimer(id, 1, 30);
        EXPECT_TRUE(WaitUntil([&] {
          int n = 0;
          for (auto& e : log.events) n += e == "msg 275 1 0" ? 1 : 0;
          return n >= 3;
        }));
        KitKillTimer(id, 1);
        // The empty round trip lets a tick queued before the kill run before the count is taken.
        OnUi([] {});
        size_t count = 0;
        OnUi([&] { count = log.events.size(); });
        // 150 ms covers five periods, so a timer still running would add entries.
        std::this_thread::sleep_for(150ms);
        OnUi([&] { EXPECT_EQ(log.events.size(), count) << "a killed timer still fires"; });
        // The notifier is released before the test ends.
        slot.Clear();
      });
}

// WM_STATE of a client window: 1 normal, 3 iconic, 0 when unset.
long WmState(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  long state = 0;
  // The property's type must be WM_STATE itself; only its first long, the state, is read.
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after,
                         &data) == Success && n >= 1) {
    state = reinterpret_cast<long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return state;
}

bool HasNetState(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom wanted = XInternAtom(d, name, False);
  // Up to 32 atoms are read, and the name counts if any of them matches.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM,
                         &type, &format, &n, &after, &data) == Success) {
    for (unsigned long i = 0; i < n; ++i) found |= reinterpret_cast<Atom*>(data)[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

TEST_F(Forms, MinimiseRestoreTopmostAndClosingWindowsByTitle) {
  DemoLog log, tip_log;
  KitWindowId id = 0, tip = 0;
  Run(
      [&] {
        id = ShowDemo(&log);
        auto* t = new DemoForm(&tip_log, "child.xml");
        // A second kit form carries the title the closing-by-title step targets.
        tip = t->Create(0, "BYOMTipForm");
        KitShowWindow(tip, true, false);
      },
      [&] {
        const Window w = WaitForWindow("Vantor");
        ASSERT_NE(w, 0u);
        int x = 0, y = 0;
        ControlCentre(id, "minbtn", &x, &y);
        Click(x, y);
        // The minimise button must bring WM_STATE to iconic.
        EXPECT_TRUE(Poll([&] { return WmState(d_, w) == IconicState; })) << "minbtn did not minimise";
        OnUi([&] { KitRestoreWindow(id); });
        EXPECT_TRUE(Poll([&] { return WmState(d_, w) == NormalState; })) << "not restored";
        OnUi([&] { KitSetTopmost(id, true); });
        EXPECT_TRUE(Poll([&] { return HasNetState(d_, w, "_NET_WM_STATE_ABOVE"); }));

        // Another program's window with the same title, on a connection of its own.
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        const Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 120, 60, 0, 0, 0);
        Atom delete_window = XInternAtom(other, "WM_DELETE_WINDOW", False);
        // With WM_DELETE_WINDOW declared, a close request reaches this window as a ClientMessage
        // the test can watch for.
        XSetWMProtocols(other, foreign, &delete_window, 1);
        XStoreName(other, foreign, "BYOMTipForm");
        XMapWindow(other, foreign);
        XSync(other, False);
        // The close goes through the window manager, which knows only the windows it
        // manages: wait until it lists this one (the form of that title is listed already).
        ASSERT_TRUE(Poll([&] { return Listed(foreign); }))
            << "the window manager did not take the other program's window";
        std::vector<KitWindowId> found;
        OnUi([&] {
          // Only kit forms are found by title, so the foreign window is not among the ids.
          found = KitFindFormsByTitle("BYOMTipForm");
          // The title close reaches both the kit form and the foreign window.
          KitCloseTopLevelWindowsByTitle("BYOMTipForm");
        });
        EXPECT_EQ(found, std::vector<KitWindowId>{tip});
        EXPECT_TRUE(WaitUntil([&] { return tip_log.freed; }));
        bool asked = false;
        EXPECT_TRUE(Poll([&] {
          // The foreign connection's queue is drained on each poll until a delete-window
          // ClientMessage is seen; asked stays true once set.
          while (!asked && XPending(other) > 0) {
            XEvent ev{};
            XNextEvent(other, &ev);
            asked = ev.type == ClientMessage &&
                    static_cast<Atom>(ev.xclient.data.l[0]) == delete_window;
          }
          return asked;
        })) << "the other program's window was not asked to close";
        // The main form has another title, so it must survive.
        OnUi([&] { EXPECT_NE(KitFindForm(id), nullptr) << "a window of another title closed"; });
        XDestroyWindow(other, foreign);
        XCloseDisplay(other);
      });
}

TEST_F(Forms, AChangedMonitorLayoutReachesEveryFormAsADisplayChange) {
  DemoLog log, other_log;
  Run(
      [&] {
        auto* form = new DemoForm(&log, "demo.xml");
        KitShowWindow(form->Create(0, "Vantor"), true, true);
        auto* other = new DemoForm(&other_log, "child.xml");
        KitShowWindow(other->Create(0, "Dialog"), true, false);
      },
      [&] {
        ASSERT_NE(WaitForWindow("Vantor"), 0u);
        // What GDK reports after an XRandR screen change. (This server's RANDR output is
        // fixed: neither its size nor a --setmonitor change makes GDK report one.)
        OnUi([] { g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed"); });
        auto heard = [](const DemoLog& l) {
          // Any display-change entry counts, whatever its parameters; both forms must log one.
          for (auto& e : l.events) if (e.rfind("msg 126 ", 0) == 0) return true;
          return false;
        };
        EXPECT_TRUE(WaitUntil([&] { return heard(log) && heard(other_log); }));
      });
}

TEST_F(Forms, EscapeAndFocusLossReachTheForm) {
  DemoLog log, other_log;
  // Key-down and focus-loss messages are logged for this form only.
  log.log_input = true;
  KitWindowId id = 0;
  auto has = [](const DemoLog& l, const std::string& e) {
    for (auto& x : l.events) if (x == e) return true;
    return false;
  };
  Run(
      [&] {
        id = ShowDemo(&log);
      },
      [&] {
        const Window w = WaitForWindow("Vantor");
        ASSERT_NE(w, 0u);
        // The key is sent only after focus reaches the window, waiting up to about two seconds.
        // The loop does not fail on a timeout; the key-down check below does.
        for (int i = 0; i < 100; ++i) {
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(d_, &focus, &revert);
          if (focus == w) break;
          std::this_thread::sleep_for(20ms);
        }
        // XTest sends a press and a release, and the sync flushes both to the server.
        const KeyCode escape = XKeysymToKeycode(d_, XStringToKeysym("Escape"));
        XTestFakeKeyEvent(d_, escape, True, 0);
        XTestFakeKeyEvent(d_, escape, False, 0);
        XSync(d_, False);
        EXPECT_TRUE(WaitUntil([&] { return has(log, "msg 256 27 0"); })) << "no Escape key-down";

        OnUi([&] {
          // The new form, shown and focused, takes focus away from the first form, which must then
          // log a focus-loss message.
          auto* other = new DemoForm(&other_log, "child.xml");
          KitShowWindow(other->Create(0, "Dialog"), true, true);
        });
        EXPECT_TRUE(WaitUntil([&] { return has(log, "msg 8 0 0"); })) << "no focus-loss message";
      });
}

TEST_F(Forms, ALayoutThatCannotBeLoadedCreatesNoWindow) {
  DemoLog log;
  Run(
      [&] {
        auto* form = new DemoForm(&log, "absent.xml");
        // An absent layout makes Create return 0, with no window.
        EXPECT_EQ(form->Create(0, "Vantor"), 0u);
        // OnLayoutReady never ran, so the log is empty.
        EXPECT_TRUE(log.events.empty());
        // With no window there is no close sequence, so the test deletes the form itself, through
        // the public destructor.
        delete form;
      },
      [] {});
}

}  // namespace
}  // namespace tolvane

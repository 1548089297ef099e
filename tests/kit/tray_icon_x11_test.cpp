// The tray icon under the test X server: without a tray host the program runs without
// an icon; with trayer (started here, stopped after) the icon docks, its clicks reach the
// main window as the tray callback message, and its window goes when it is removed.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kit/tray_icon.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

// Declared so that posix_spawnp can hand trayer the test's own environment.
extern char** environ;

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using namespace std::chrono_literals;

// Maps the X button number, press or release and double click to a message number. Button 8 has no
// mapping and gives 0. 0x201 to 0x205 are 513 to 517, the numbers seen in the logged tray messages
// below.
TEST(TrayMessages, MouseMessagesKeepTheirNumbers) {
  struct Case {
    unsigned button;
    bool press, dbl;
    intptr_t want;
  } cases[] = {{1, true, false, 0x201}, {1, false, false, 0x202}, {1, true, true, 0x203},
               {3, true, false, 0x204}, {3, false, false, 0x205}, {2, true, false, 0x207},
               {2, false, false, 0x208}, {8, true, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(KitTrayIcon::MouseMessage(c.button, c.press, c.dbl), c.want) << c.button;
  }
  // TrayMessages filters the log on this number.
  EXPECT_EQ(kKitTrayCallback, 1085u);
}

class Tray : public KitX11Test {
 protected:
  // Stops trayer before the base teardown, even when a test failed after starting it.
  void TearDown() override {
    StopTrayer();
    KitX11Test::TearDown();
  }

  // Spawns trayer at the top-left edge, 32 px high. It then polls the tray selection every 20 ms,
  // up to 250 times (about 5 s), until the selection has an owner; an owner of 0 means none.
  void StartTrayer() {
    char* argv[] = {const_cast<char*>("trayer"), const_cast<char*>("--edge"),
                    const_cast<char*>("top"),    const_cast<char*>("--align"),
                    const_cast<char*>("left"),   const_cast<char*>("--height"),
                    const_cast<char*>("32"),     nullptr};
    ASSERT_EQ(posix_spawnp(&trayer_, "trayer", nullptr, nullptr, argv, environ), 0);
    const Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    for (int i = 0; i < 250 && XGetSelectionOwner(d_, selection) == 0; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(XGetSelectionOwner(d_, selection), 0u) << "trayer took no tray selection";
  }

  void StopTrayer() {
    // A trayer_ of 0 means trayer was never started. Waiting for the child reaps it, so the next
    // test starts with no tray host.
    if (trayer_ <= 0) return;
    kill(trayer_, SIGTERM);
    int status = 0;
    waitpid(trayer_, &status, 0);
    trayer_ = 0;
  }

  // Whether `w` is below `root` (queries that raise no errors for a window that went).
  bool InTree(Window root, Window w) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // A failed XQueryTree counts as not found. The walk recurses into every child, and the child
    // list is freed after each level.
    if (!XQueryTree(d_, root, &r, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = children[i] == w || InTree(children[i], w);
    if (children != nullptr) XFree(children);
    return found;
  }

  std::vector<std::string> TrayMessages() {
    std::vector<std::string> out;
    // The log is read on the UI thread, where it is written. Only entries starting with "msg 1085
    // " are kept, through the prefix test rfind(..., 0) == 0.
    OnUi([&] {
      for (const auto& e : log_.events) {
        if (e.rfind("msg 1085 ", 0) == 0) out.push_back(e);
      }
    });
    return out;
  }

  void OpenForm() {
    auto* form = new DemoForm(&log_, "demo.xml");
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    KitShowWindow(id_, true, true);
  }

  pid_t trayer_ = 0;
  DemoLog log_;
  KitWindowId id_ = 0;
  // icon_ is created and deleted only inside callbacks run on the UI thread.
  KitTrayIcon* icon_ = nullptr;  // UI thread
};

TEST_F(Tray, WithoutATrayHostTheIconDoesNotDockAndNothingFails) {
  // The test needs no tray host, so it fails at once if a selection owner exists.
  ASSERT_EQ(XGetSelectionOwner(d_, XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False)), 0u);
  Run(
      [&] {
        OpenForm();
        icon_ = new KitTrayIcon();
        // Add succeeds with no tray host. A missing image makes it fail and leaves added() false;
        // a later Add with a good image succeeds again.
        EXPECT_TRUE(icon_->Add(id_, "public/tray.png", 108));
        EXPECT_FALSE(icon_->Add(id_, "public/no_such_icon.png", 108)) << "a missing image";
        EXPECT_FALSE(icon_->added());
        EXPECT_TRUE(icon_->Add(id_, "public/tray.png", 108));
      },
      [&] {
        // No event marks a failed dock, so the test waits a fixed time before checking that the
        // icon is still not embedded.
        std::this_thread::sleep_for(500ms);
        OnUi([&] {
          EXPECT_FALSE(icon_->Embedded());
          delete icon_;
        });
      });
}

TEST_F(Tray, TheIconDocksAndItsClicksReachTheWindow) {
  StartTrayer();
  Run(
      [&] {
        OpenForm();
        icon_ = new KitTrayIcon();
        ASSERT_TRUE(icon_->Add(id_, "public/tray.png", 108));
      },
      [&] {
        ASSERT_TRUE(WaitUntil([&] { return icon_->Embedded(); })) << "the icon did not dock";
        std::this_thread::sleep_for(300ms);
        GdkRectangle area{};
        Window plug = 0;
        OnUi([&] {
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          ASSERT_TRUE(gtk_status_icon_get_geometry(icon_->status_icon(), nullptr, &area, nullptr));
          plug = gtk_status_icon_get_x11_window_id(icon_->status_icon());
          G_GNUC_END_IGNORE_DEPRECATIONS
        });
        ASSERT_GT(area.width, 0);
        ASSERT_NE(plug, 0u);
        EXPECT_TRUE(InTree(DefaultRootWindow(d_), plug));
        const int x = area.x + area.width / 2, y = area.y + area.height / 2;

        // A left click logs button-down 513 then up 514, each with wParam 108, the id given to
        // Add.
        Click(x, y);
        ASSERT_TRUE(WaitUntil([&] { return log_.events.size() >= 3; }));
        EXPECT_EQ(TrayMessages(), (std::vector<std::string>{"msg 1085 108 513", "msg 1085 108 514"}));

        // The 600 ms gap keeps the next press from pairing with the last one as a double click.
        std::this_thread::sleep_for(600ms);  // not a double click
        OnUi([&] { log_.events.clear(); });
        Button(3, x, y);
        ASSERT_TRUE(WaitUntil([&] { return log_.events.size() >= 2; }));
        EXPECT_EQ(TrayMessages(), (std::vector<std::string>{"msg 1085 108 516", "msg 1085 108 517"}));

        // A double click: its first press is a button-down, the second a double click.
        std::this_thread::sleep_for(600ms);
        OnUi([&] { log_.events.clear(); });
        // Two press and release pairs with no delay, flushed by XSync, are expected as 513, 514,
        // 515, 514.
        XTestFakeMotionEvent(d_, -1, x, y, 0);
        for (int i = 0; i < 2; ++i) {
          XTestFakeButtonEvent(d_, 1, True, 0);
          XTestFakeButtonEvent(d_, 1, False, 0);
        }
        XSync(d_, False);
        ASSERT_TRUE(WaitUntil([&] { return log_.events.size() >= 4; }));
        EXPECT_EQ(TrayMessages(), (std::vector<std::string>{"msg 1085 108 513", "msg 1085 108 514",
                                                           "msg 1085 108 515", "msg 1085 108 514"}));

        // Removing the icon takes its window out of the tray.
        OnUi([&] {
          delete icon_;
          icon_ = nullptr;
        });
        bool gone = false;
        // Polls up to 100 times at 20 ms intervals for the deleted icon's window to leave the
        // tree.
        for (int i = 0; i < 100 && !gone; ++i) {
          gone = !InTree(DefaultRootWindow(d_), plug);
          if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "the icon's window stayed";
      });
}

}  // namespace
}  // namespace tolvane

// The window's "windowclose" event under the test X server: raised on the form's root
// control after the closing hook let a close go on and before the window is destroyed;
// a handler can keep the window, unless another program destroyed it, and a form torn
// down without a close hears nothing.
#include <gtest/gtest.h>

#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/support/freed_memory.h"
#include "tests/support/glib_criticals.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;
using namespace std::chrono_literals;

using Events = std::vector<std::string>;

class WindowClose : public KitX11Test {
 protected:
  // A demo form whose windowclose handler logs into its log and answers `*go_on`.
  KitWindowId Open(DemoLog* log, const bool* go_on) {
    auto* form = new DemoForm(log, "demo.xml");
    const KitWindowId id = form->Create(0, "Vantor");
    EXPECT_NE(id, 0u);
    GtkWidget* root = KitFormRootControl(form);
    EXPECT_NE(root, nullptr);
    KitAttachWindowCloseHandler(form, [log, go_on, root](const KitEventArgs& e) {
      EXPECT_EQ(e.sender, root);
      EXPECT_EQ(e.type, KitEventType::kWindowClose);
      log->events.push_back("windowclose " + std::to_string(e.wParam));
      return *go_on;
    });
    KitShowWindow(id, true, true);
    return id;
  }
};

TEST_F(WindowClose, ComesBetweenTheClosingHookAndDestroyedAndCanKeepTheWindow) {
  struct Case {
    const char* what;
    bool hook_keeps;
    bool handler_lets_go;
    Events expected;
  } cases[] = {
      {"a close that goes on", false, true,
       {"layout-ready", "closing 5", "windowclose 5", "destroyed", "freed"}},
      {"the closing hook keeps the window: no event", true, true,
       {"layout-ready", "closing 5"}},
      {"the handler keeps the window", false, false,
       {"layout-ready", "closing 5", "windowclose 5"}},
  };
  for (const Case& c : cases) {
    DemoLog log;
    bool go_on = c.handler_lets_go;
    KitWindowId id = 0;
    Run([&] { id = Open(&log, &go_on); log.refuse_close = c.hook_keeps; },
        [&] {
          ASSERT_TRUE(WaitMapped([&] { return KitFindControlByName(KitFindForm(id), "closebtn"); }));
          KitCloseWindow(id, 5);
          if (c.expected.back() == "freed") {
            EXPECT_TRUE(WaitUntil([&] { return log.freed; })) << c.what;
          } else {
            EXPECT_TRUE(WaitUntil([&] { return log.events.size() >= c.expected.size(); }))
                << c.what;
            std::this_thread::sleep_for(400ms);
            OnUi([&] {
              ASSERT_NE(KitFindForm(id), nullptr) << c.what;
              EXPECT_FALSE(KitFindForm(id)->closing()) << c.what;
              EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(KitFindForm(id)->gtk_window())), 1.0)
                  << c.what;
            });
          }
          OnUi([&] { EXPECT_EQ(log.events, c.expected) << c.what; });
          // A kept window closes later once both let it go; its close button works too.
          if (!log.freed) {
            OnUi([&] { log.refuse_close = false; go_on = true; });
            const ScreenRect close = RectOf([&] {
              return KitFindControlByName(KitFindForm(id), "closebtn");
            });
            Click(close.cx(), close.cy());
            EXPECT_TRUE(WaitUntil([&] { return log.freed; })) << c.what;
            OnUi([&] {
              const Events tail(log.events.end() - 4, log.events.end());
              EXPECT_EQ(tail, (Events{"closing 0", "windowclose 0", "destroyed", "freed"}))
                  << c.what;
            });
          }
        });
  }
}

// Another program destroys the window (xdotool windowclose, a window manager's kill): the
// window cannot stay, so it closes whatever the closing hook and the handler would say.
// Its going leaves no complaint of GLib's, GDK's or GTK's, no window in GDK's keeping, and
// no read of memory GDK freed.
TEST_F(WindowClose, AWindowDestroyedFromOutsideClosesWhateverTheHookAndHandlerSay) {
  if (test::RanWithFreedMemoryPoisoned()) return;
  struct Case {
    const char* what;
    bool hook_keeps;
    bool handler_lets_go;
  } cases[] = {
      {"a close that would go on", false, true},
      {"the closing hook would keep the window", true, true},
      {"the handler would keep the window", false, false},
  };
  for (const Case& c : cases) {
    DemoLog log;
    bool go_on = c.handler_lets_go;
    KitWindowId id = 0;
    Run([&] { id = Open(&log, &go_on); log.refuse_close = c.hook_keeps; },
        [&] {
          ASSERT_TRUE(WaitMapped([&] { return KitFindControlByName(KitFindForm(id), "closebtn"); }));
          Window xid = 0;
          OnUi([&] {
            xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(KitFindForm(id)->gtk_window())));
          });
          test::GlibCriticals complaints;
          XDestroyWindow(d_, xid);
          XSync(d_, False);
          EXPECT_TRUE(WaitUntil([&] { return log.freed; })) << c.what;
          EXPECT_TRUE(WaitUntil([&] {
            return gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) == nullptr;
          })) << c.what << ": GDK still keeps the gone window";
          OnUi([&] {
            EXPECT_EQ(log.events, (Events{"layout-ready", "closing 0", "windowclose 0",
                                          "destroyed", "freed"}))
                << c.what;
          });
          EXPECT_EQ(complaints.Text(), "") << c.what;
        });
  }
}

TEST_F(WindowClose, AFormTornDownWithoutACloseRaisesNothing) {
  DemoLog log;
  const bool go_on = true;
  Run([&] { Open(&log, &go_on); }, [&] { Settle(); });
  // The loop's end destroyed the form directly.
  EXPECT_EQ(log.events, (Events{"layout-ready", "destroyed", "freed"}));
}

}  // namespace
}  // namespace tolvane

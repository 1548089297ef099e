// The settings menu (network and dongle window), the casting-code prompt naming its panel,
// the address pane's error line and the lost-panel and no-monitor toasts, compared with the
// reviewed pictures in tests/ui/reference at 100 % and 200 %. Each scale runs in a process
// of its own (GTK reads the scale once) on a private X server of a fixed size, so the
// pictures do not depend on the shared server. TOLVANE_UPDATE_REFERENCES=1 writes new
// references for review.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit_menu.h"
#include "kit/window_messages.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/private_desktop.h"
#include "tests/support/reference_picture.h"
#include "tests/ui/main_window_x11_harness.h"
#include "ui/code_prompt_box.h"
#include "ui/dui_hid_form.h"
#include "ui/dui_soft_form.h"
#include "ui/update_toast.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Set in the process that draws one scale's pictures.
constexpr const char* kScaleRun = "TOLVANE_NOTICES_LOOK_RUN";

class NoticesLook : public test::MainWindowAtScaleTest {
 protected:
  NoticesLook() : MainWindowAtScaleTest(kScaleRun) {}

  // A control's rectangle in the screen's pixels (GTK's are the scale's units).
  test::ScreenRect DeviceRect(std::function<GtkWidget*()> find) {
    const test::ScreenRect r = RectOf(find);
    int f = 1;
    OnUi([&] { f = gtk_widget_get_scale_factor(find()); });
    return {r.x * f, r.y * f, r.width * f, r.height * f};
  }
  void ClickOn(std::function<GtkWidget*()> find) {
    const test::ScreenRect r = DeviceRect(std::move(find));
    Click(r.cx(), r.cy());
  }
  // Somewhere over no window of ours: nothing shows its hover state.
  void PointerAway() { Move(DisplayWidth(d_, 0) - 4, DisplayHeight(d_, 0) - 4); }

  void Compare(const test::ScreenRect& r, const std::string& name) {
    const std::string file = name + "_" + std::to_string(KitDisplayScale()) + ".png";
    const int differing = test::CompareWithReference(
        [&] { return test::CaptureScreenArea(d_, r.x, r.y, r.width, r.height); },
        std::string(TOLVANE_SOURCE_DIR) + "/tests/ui/reference/" + file, file);
    EXPECT_GE(differing, 0) << "no reference, or another size: " << file;
    EXPECT_LE(differing, 5) << "per mille of pixels differ; see " << file << " in the test folder";
  }

  GtkWidget* MenuWindow() const {
    KitMenu* m = form_->menuWindow().get();
    return m != nullptr ? m->window() : nullptr;
  }
  // The gear clicked, the pointer moved off; the window with the menu over it.
  void CompareWithMenu(const std::string& name) {
    ClickOn([&] { return Find("settingbtn"); });
    ASSERT_TRUE(WaitMapped([&] { return MenuWindow(); }));
    PointerAway();
    Compare(DeviceRect([&] { return GTK_WIDGET(form_->gtk_window()); }), name);
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([&] { return MenuWindow() == nullptr; }));
  }
};

TEST_F(NoticesLook, TheNoticesLookAsReviewed) {
  Run([&] {
    Show(new DuiSoftForm(&engine_, "Vantor"));
    PointerAway();
    CompareWithMenu("ui_menu_network");

    // The prompt for a panel the registry names.
    KitWindowId prompt = 0;
    OnUi([&] {
      CodePromptBox::Show(id_, [](int, const std::string&) {}, "Meeting room (10.0.0.5)");
      prompt = OpenFormOf("MsgBox");
    });
    ASSERT_NE(prompt, 0u);
    ASSERT_TRUE(WaitMapped([&] { return KitFormRootControl(KitFindForm(prompt)); }));
    Compare(DeviceRect([&] { return GTK_WIDGET(KitFindForm(prompt)->gtk_window()); }),
            "ui_code_prompt_panel");
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(prompt) == nullptr; }));

    // A typed address whose connect fails: the error line under the address.
    ClickOn([&] { return Find("btn_share_code"); });
    ClickOn([&] { return Find("edit_code_or_ip"); });
    OnUi([&] { KitEditSetText(Find("edit_code_or_ip"), "10.0.0.9"); });
    Key(XK_Return);
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Find("label_ip_connect_tip")); }));
    KitPostMessage(id_, UWM_CONNECT_FAILED);
    ASSERT_TRUE(WaitUntil([&] {
      return KitGetLabelText(Find("label_ip_connect_tip")).rfind("Input error", 0) == 0;
    }));
    OnUi([&] { KitSetFocus(Find("btn_connect")); });  // no caret in the picture
    PointerAway();
    Compare(DeviceRect([&] { return GTK_WIDGET(form_->gtk_window()); }), "ui_connect_error");

    // The lost-panel notice over the window.
    OnUi([&] { ShowToast(id_, "STRID_TOAST_PANEL_LOST", 60000); });
    const KitWindowId toast = WaitForShownForm("UpdateToast");
    ASSERT_NE(toast, 0u);
    Compare(DeviceRect([&] { return GTK_WIDGET(KitFindForm(toast)->gtk_window()); }),
            "ui_panel_lost_toast");
    // It stands in the middle of the window it tells about.
    const test::ScreenRect window = DeviceRect([&] { return GTK_WIDGET(form_->gtk_window()); });
    test::ScreenRect shown;
    EXPECT_TRUE(WaitUntil([&] {
      GtkWidget* w = GTK_WIDGET(KitFindForm(toast)->gtk_window());
      int x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
      shown = {x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
      return std::abs(shown.cx() - window.cx()) <= 1 && std::abs(shown.cy() - window.cy()) <= 1;
    })) << "the toast's centre is at " << shown.cx() << "," << shown.cy() << ", the window's at "
        << window.cx() << "," << window.cy();
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));

    // A cast of Monitor without a virtual monitor: three lines, the longest with the
    // setting's name, all inside the toast.
    OnUi([&] { ShowToast(id_, "STRID_TOAST_NO_MONITOR", 60000); });
    const KitWindowId no_monitor = WaitForShownForm("UpdateToast");
    ASSERT_NE(no_monitor, 0u);
    // Centred over the window at its own size, the wide toast lies whole on the screen at
    // both scales.
    const auto toast_window = [&] { return GTK_WIDGET(KitFindForm(no_monitor)->gtk_window()); };
    ASSERT_TRUE(Poll([&] {
      const test::ScreenRect r = DeviceRect(toast_window);
      return r.x >= 0 && r.y >= 0 && r.x + r.width <= DisplayWidth(d_, 0) &&
             r.y + r.height <= DisplayHeight(d_, 0);
    })) << "the toast does not fit the screen";
    Compare(DeviceRect(toast_window), "ui_no_monitor_toast");
    Key(XK_Escape);
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));

    // A window cast whose window was closed: two lines.
    OnUi([&] { ShowToast(id_, "STRID_TOAST_WINDOW_GONE", 60000); });
    const KitWindowId window_gone = WaitForShownForm("UpdateToast");
    ASSERT_NE(window_gone, 0u);
    Compare(DeviceRect([&] { return GTK_WIDGET(KitFindForm(window_gone)->gtk_window()); }),
            "ui_window_gone_toast");
  });
  Run([&] {
    Show(new DuiHIDForm(&engine_, "Vantor"));
    PointerAway();
    CompareWithMenu("ui_menu_dongle");
  });
}

// The test above in a process of its own at each scale, on a private X server.
TEST(NoticesAtBothScales, MatchTheReviewedPictures) {
  if (std::getenv(kScaleRun) != nullptr) GTEST_SKIP() << "this is the run inside";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
  for (int scale : {1, 2}) {
    SCOPED_TRACE(std::to_string(scale * 100) + " %");
    char tmpl[] = "/tmp/tolvane-notices-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, number_file = dir + "/display";
    test::ChildProcess server;
    ASSERT_TRUE(server.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "2400x1400x24", "-dpi",
                              "96", "-nolisten", "tcp"},
                             number_file));
    std::string display;
    for (int i = 0; i < 500 && display.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream in(number_file);
      std::string number;
      if (std::getline(in, number) && !number.empty()) display = ":" + number;
    }
    ASSERT_FALSE(display.empty()) << "Xvfb gave no display";
    EXPECT_TRUE(test::RunThisProgram("NoticesLook.TheNoticesLookAsReviewed", display, scale,
                                     {std::string(kScaleRun) + "=1"}))
        << "the run failed (above)";
    server.Stop();
    unlink(number_file.c_str());
    rmdir(dir.c_str());
  }
}

}  // namespace
}  // namespace tolvane

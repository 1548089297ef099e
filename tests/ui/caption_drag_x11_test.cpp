// Moving the windows by their caption with the pointer, as a person does: a press, a
// drag and a release (XTest) on the caption of both main windows and of every box the
// skin gives a caption, at 100 % and 200 %, on a private X server with openbox. The
// caption's own buttons (settings, minimise, close) still act as buttons.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit_menu.h"
#include "tests/support/private_desktop.h"
#include "tests/ui/main_window_x11_harness.h"
#include "ui/byom_tip_form.h"
#include "ui/code_prompt_box.h"
#include "ui/dui_hid_form.h"
#include "ui/dui_soft_form.h"
#include "ui/msg_box_with_icon.h"
#include "ui/share_tips_ui_form.h"
#include "ui/tv_mirror_tip_form.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Set in the process that runs one scale on its private desktop.
constexpr const char* kScaleRun = "TOLVANE_CAPTION_DRAG_RUN";

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << p.x << "," << p.y;
}

class CaptionDrag : public test::MainWindowAtScaleTest {
 protected:
  CaptionDrag() : MainWindowAtScaleTest(kScaleRun) {}

  unsigned long Xid(KitWindowId id) {
    unsigned long xid = 0;
    OnUi([&] {
      KitForm* f = KitFindForm(id);
      ASSERT_NE(f, nullptr);
      xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(f->gtk_window())));
    });
    return xid;
  }

  // Where the window is on the screen, as the X server has it.
  Point Origin(unsigned long xid) {
    Point p;
    Window child = 0;
    XTranslateCoordinates(d_, xid, DefaultRootWindow(d_), 0, 0, &p.x, &p.y, &child);
    return p;
  }

  // The window's caption height in the screen's pixels, and a control's rectangle.
  int Caption(KitWindowId id) {
    int h = 0;
    OnUi([&] { h = KitFindForm(id)->caption_height(); });
    return h;
  }
  test::ScreenRect ControlRect(KitWindowId id, const char* name) {
    return RectOf([id, name] { return KitFindControlByName(KitFindForm(id), name); });
  }

  // Drags the window `id` at `at` (relative to its origin) by `by` with the pointer: a
  // press, the pointer moved in steps, a release. The window must follow.
  void ExpectDragMoves(KitWindowId id, Point at, Point by, const std::string& what) {
    SCOPED_TRACE(what);
    const unsigned long xid = Xid(id);
    const Point before = Origin(xid);
    const Point from{before.x + at.x, before.y + at.y}, to{from.x + by.x, from.y + by.y};
    const Point want{before.x + by.x, before.y + by.y};
    XTestFakeMotionEvent(d_, -1, from.x, from.y, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(200ms);  // the window manager takes the pointer
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
      XTestFakeMotionEvent(d_, -1, from.x + by.x * i / kSteps, from.y + by.y * i / kSteps, 0);
      XSync(d_, False);
      std::this_thread::sleep_for(30ms);
    }
    // A busy window manager may take the pointer late and miss the steps: the pointer
    // stirs at the end point, held, until the window is there (or the wait gives up).
    bool stir = false;
    Poll([&] {
      stir = !stir;
      XTestFakeMotionEvent(d_, -1, to.x + (stir ? 1 : 0), to.y, 0);
      XTestFakeMotionEvent(d_, -1, to.x, to.y, 0);
      XSync(d_, False);
      std::this_thread::sleep_for(20ms);
      return Origin(xid) == want;
    });
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
    Settle();
    EXPECT_TRUE(Poll([&] { return Origin(xid) == want; }))
        << "the window is at " << Origin(xid) << ", was at " << before << ", dragged by "
        << by.x << "," << by.y;
  }

  // The main window: three places on its caption move it; its buttons act.
  void DragMainWindow(const char* title_control) {
    const int caption = Caption(id_);
    ASSERT_GT(caption, 0);
    // A control's centre, moved by `dx`, relative to where the window is now.
    const auto beside = [&](const char* name, int dx) {
      const Point origin = Origin(Xid(id_));
      const test::ScreenRect r = ControlRect(id_, name);
      return Point{r.cx() + dx - origin.x, r.cy() - origin.y};
    };
    const test::ScreenRect window = RectOf([&] { return GTK_WIDGET(form_->gtk_window()); });
    ExpectDragMoves(id_, {window.width / 2, caption / 2}, {120, 60}, "empty caption");
    ExpectDragMoves(id_, beside(title_control, 0), {-90, -40}, "on the title");
    const int gear_half = ControlRect(id_, "settingbtn").width / 2;
    ExpectDragMoves(id_, beside("settingbtn", -gear_half - KitScaled(6)), {-30, -20},
                    "beside the gear");

    // The gear opens the menu and the window stays.
    const unsigned long xid = Xid(id_);
    const Point still = Origin(xid);
    const test::ScreenRect gear = ControlRect(id_, "settingbtn");
    Click(gear.cx(), gear.cy());
    EXPECT_TRUE(WaitUntil([&] { return form_->menuWindow().get() != nullptr; }))
        << "the gear did not open the menu";
    EXPECT_EQ(Origin(xid), still);
    Key(XK_Escape);
    EXPECT_TRUE(WaitUntil([&] { return form_->menuWindow().get() == nullptr; }));

    // Minimise takes the window off the screen; it comes back where it was.
    const test::ScreenRect min = ControlRect(id_, "minbtn");
    Click(min.cx(), min.cy());
    EXPECT_TRUE(WaitUntil([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(form_->gtk_window()));
      return (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    })) << "minimise did not minimise";
    OnUi([&] { KitRestoreWindow(id_); });
    EXPECT_TRUE(WaitUntil([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(form_->gtk_window()));
      return (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) == 0;
    }));
    EXPECT_TRUE(Poll([&] { return Origin(xid) == still; }));
  }

  // Close ends the window (and the UI loop with it): the last thing a run does.
  void CloseMainWindow() {
    const test::ScreenRect close = ControlRect(id_, "closebtn");
    const KitWindowId id = id_;
    Click(close.cx(), close.cy());
    EXPECT_TRUE(Poll([&] { return !KitWindowExists(id); })) << "close did not close";
  }

  // A box over the main window: a drag on its caption moves it.
  void DragBox(const std::string& cls, std::function<void()> open) {
    SCOPED_TRACE(cls);
    OnUi(open);
    const KitWindowId box = WaitForShownForm(cls);
    ASSERT_NE(box, 0u) << "no " << cls;
    const int caption = Caption(box);
    ASSERT_GT(caption, 0);
    const test::ScreenRect r = RectOf([&] { return GTK_WIDGET(KitFindForm(box)->gtk_window()); });
    ExpectDragMoves(box, {r.width / 2, caption / 2}, {100, 70}, "the middle of its caption");
    ExpectDragMoves(box, {KitScaled(12), KitScaled(10)}, {-60, 50}, "its caption's corner");
    OnUi([&] { KitCloseWindow(box, 1); });
    EXPECT_TRUE(WaitUntil([&] { return KitFindForm(box) == nullptr; }));
  }

};

TEST_F(CaptionDrag, TheNetworkWindowAndTheBoxesMoveByTheirCaption) {
  Run([&] {
    Show(new DuiSoftForm(&engine_, "Vantor"));
    DragMainWindow("label_title");
    DragBox("MsgBox", [&] { CodePromptBox::Show(id_, [](int, const std::string&) {}, "Room"); });
    DragBox("MsgBoxWithIcon", [&] { ShowMsgBoxWithIcon(id_, "STRID_NOT_LOADEDDRIVE"); });
    DragBox("TVMirrorTipForm", [&] { ShowTVMirrorTip(id_, "STRID_TV_MIRROR_CLOSE_FIRST"); });
    DragBox("ShareTipsUIForm", [&] { (new ShareTipsUIForm())->RunModal(id_); });
    DragBox("BYOMTipForm", [] { BYOMTipForm::Show("STRID_TIP5"); });
    CloseMainWindow();
  });
}

TEST_F(CaptionDrag, TheDongleWindowMovesByItsCaption) {
  Run([&] {
    Show(new DuiHIDForm(&engine_, "Vantor"));
    DragMainWindow("title_icon");  // the dongle window hides its title text
    CloseMainWindow();
  });
}

// The tests above in a process of their own at each scale, on a desktop of their own.
class CaptionDragAtScale : public testing::TestWithParam<int> {};

TEST_P(CaptionDragAtScale, CaptionsMoveTheirWindows) {
  if (std::getenv(kScaleRun) != nullptr) GTEST_SKIP() << "this is the run inside";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
  test::PrivateDesktop desktop;
  ASSERT_TRUE(desktop.Start()) << "no private X server with a window manager";
  EXPECT_TRUE(test::RunThisProgram("CaptionDrag.*", desktop.display(), GetParam(),
                                   {std::string(kScaleRun) + "=1"}))
      << "the run at " << GetParam() * 100 << " % failed (above)";
}

INSTANTIATE_TEST_SUITE_P(Scales, CaptionDragAtScale, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param * 100);
                         });

}  // namespace
}  // namespace tolvane

// Panel touches and keys injected through XTEST into the test X server, watched by a
// second X client that records what it receives.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <functional>
#include <optional>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/input/desktop_input.h"
#include "engine/base/engine_states.h"
#include "engine/input/input_event_record.h"
#include "engine/input/input_injector.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/input/xtest_input.h"
#include "platform/x11/x_error_trap.h"
#include "tests/support/recording_input.h"
#include "tests/support/x_event_recorder.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

using test::EventRecorder;

class InjectionUnderX : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    ASSERT_TRUE(recorder_.Open());
    session_.castState = CAST_ACTIVE;
    Engine().shareType = SHARE_MIRROR;
    // The panel sees a 960x540 picture of the 1920x1080 primary monitor.
    geometry_.geometry = {960, 540, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080};
  }

  std::unique_ptr<InputInjector> MakeInjector(std::unique_ptr<TouchInjector> touch = nullptr) {
    auto xtest = XTestInput::Open();
    EXPECT_NE(xtest, nullptr);
    return std::make_unique<InputInjector>(std::move(touch), std::move(xtest), &geometry_, &clock_);
  }

  // As the panel dispatcher hands them over: the payload off the wire, then the record.
  void Touch(InputInjector& injector, int type, int x, int y, int index = 0) {
    std::vector<uint8_t> payload;
    for (int32_t v : {x, y, 0, index, 0}) wire::AppendLe32(payload, static_cast<uint32_t>(v));
    InputEventRecord record;
    ASSERT_TRUE(ParseInputEventRecord(payload.data(), payload.size(), &record));
    injector.OnPanelTouch(type, record);
  }
  void Key(InputInjector& injector, uint32_t code) {
    uint8_t payload[4];
    wire::WriteLe32(payload, code);
    uint32_t parsed = 0;
    ASSERT_TRUE(ParseKeyCode(payload, sizeof payload, &parsed));
    injector.OnPanelKey(parsed);
  }

  EventRecorder recorder_;
  CastSession session_;
  test::FixedGeometry geometry_;
  test::FakeTickClock clock_;
};

TEST_F(InjectionUnderX, TouchDownMoveUpBecomePressMotionReleaseWhereThePictureShows) {
  auto injector = MakeInjector();
  ASSERT_EQ(injector->injectionState(), INJECTION_MOUSE);
  Touch(*injector, MSG_TOUCH_DOWN, 480, 270);
  clock_.Advance(100);
  Touch(*injector, MSG_TOUCH_MOVE, 240, 135);
  clock_.Advance(100);
  Touch(*injector, MSG_TOUCH_UP, 240, 135);

  const auto press = recorder_.WaitButton(ButtonPress, 1);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.x_root, 960);
  EXPECT_EQ(press->xbutton.y_root, 540);
  const auto release = recorder_.WaitButton(ButtonRelease, 1);
  ASSERT_TRUE(release);
  // 65535 / 960 * 240 = 16383.75 -> 16383 of 65536 over 1920 px: 479.
  EXPECT_EQ(release->xbutton.x_root, 479);
  EXPECT_EQ(release->xbutton.y_root, 269);
  bool dragged = false;
  for (const XEvent& e : recorder_.seen()) {
    if (e.type == MotionNotify && e.xmotion.x_root == 479 && e.xmotion.y_root == 269) {
      dragged = (e.xmotion.state & Button1Mask) != 0;
    }
  }
  EXPECT_TRUE(dragged) << "the move arrives with the left button held";
  int x = 0, y = 0;
  recorder_.Pointer(&x, &y);
  EXPECT_EQ(x, 479);
  EXPECT_EQ(y, 269);
}

TEST_F(InjectionUnderX, AFingerHeldStillBecomesOneRightClick) {
  auto injector = MakeInjector();
  Touch(*injector, MSG_TOUCH_DOWN, 100, 100);
  for (int i = 0; i < 12; ++i) {
    clock_.Advance(100);
    Touch(*injector, MSG_TOUCH_MOVE, 100 + i % 2, 101);
  }
  Touch(*injector, MSG_TOUCH_UP, 101, 101);
  const auto right = recorder_.WaitButton(ButtonPress, 3);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->xbutton.x_root, 200);
  EXPECT_EQ(right->xbutton.y_root, 200);
  ASSERT_TRUE(recorder_.WaitButton(ButtonRelease, 3));
  ASSERT_TRUE(recorder_.WaitButton(ButtonRelease, 1));
  int right_clicks = 0, motions = 0;
  for (const XEvent& e : recorder_.seen()) {
    if (e.type == ButtonPress && e.xbutton.button == 3) ++right_clicks;
    if (e.type == MotionNotify && (e.xmotion.state & Button1Mask)) ++motions;
  }
  EXPECT_EQ(right_clicks, 1);
  EXPECT_EQ(motions, 0) << "the still moves are not injected";
}

TEST_F(InjectionUnderX, ThePanelsKeysArriveAsThoseKeys) {
  auto injector = MakeInjector();
  Key(*injector, 0x0041);  // not one of the panel's keys: nothing at all
  Key(*injector, 0xEF5B);
  Key(*injector, 0xEF5C);
  Key(*injector, 0xEF5E);
  for (KeySym want : {XK_Prior, XK_Next, XK_Escape}) {
    const auto press = recorder_.NextPress();
    ASSERT_TRUE(press);
    ASSERT_EQ(press->type, KeyPress);
    EXPECT_EQ(recorder_.Sym(*press), want);
    const auto release = recorder_.Wait([](const XEvent& e) { return e.type == KeyRelease; }, 5s);
    ASSERT_TRUE(release);
    EXPECT_EQ(recorder_.Sym(*release), want);
  }
}

TEST_F(InjectionUnderX, NothingIsInjectedWhileNoCastRuns) {
  auto injector = MakeInjector();
  int x0 = 0, y0 = 0;
  recorder_.Pointer(&x0, &y0);
  session_.castState = CAST_IDLE;
  Touch(*injector, MSG_TOUCH_DOWN, 30, 40);
  Touch(*injector, MSG_TOUCH_UP, 30, 40);
  Key(*injector, 0xEF5E);
  int x1 = 0, y1 = 0;
  recorder_.Pointer(&x1, &y1);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
  // The first press the server delivers is the one made once the cast runs.
  session_.castState = CAST_ACTIVE;
  Key(*injector, 0xEF5C);
  const auto press = recorder_.NextPress();
  ASSERT_TRUE(press);
  ASSERT_EQ(press->type, KeyPress);
  EXPECT_EQ(recorder_.Sym(*press), static_cast<KeySym>(XK_Next));
}

TEST_F(InjectionUnderX, TouchPathRightClickLandsUnderTheFinger) {
  auto device = std::make_unique<test::RecordingTouchInjector>();
  test::RecordingTouchInjector* touch = device.get();
  auto injector = MakeInjector(std::move(device));
  Touch(*injector, MSG_TOUCH_DOWN, 300, 200);
  clock_.Advance(1001);
  Touch(*injector, MSG_TOUCH_MOVE, 300, 200);
  const auto right = recorder_.WaitButton(ButtonPress, 3);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->xbutton.x_root, 600);
  EXPECT_EQ(right->xbutton.y_root, 400);
  EXPECT_EQ(touch->frames.size(), 1u);  // the down only
}

TEST_F(InjectionUnderX, TheDesktopInjectorFallsBackToTheMouseWithoutUinput) {
  auto injector = CreateDesktopInputInjector(&geometry_);
  ASSERT_NE(injector, nullptr);
  const bool uinput = access("/dev/uinput", W_OK) == 0;
  EXPECT_EQ(injector->injectionState(), uinput ? INJECTION_UNPREPARED : INJECTION_MOUSE);
  Key(*injector, 0xEF5B);
  const auto press = recorder_.NextPress();
  ASSERT_TRUE(press);
  EXPECT_EQ(recorder_.Sym(*press), static_cast<KeySym>(XK_Prior));
  EXPECT_EQ(XTestInput::Open(":987"), nullptr);
}

}  // namespace
}  // namespace tolvane

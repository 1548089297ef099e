// The injector's touch path, mouse fallback, keys and callers against recording
// backends (no uinput here; the X side runs for real in input_injector_x11_test).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/base/engine_states.h"
#include "engine/input/input_event_record.h"
#include "engine/input/input_injector.h"
#include "engine/displays/display_manager.h"
#include "tests/support/fake_display_config.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using Calls = std::vector<std::string>;

class InputInjectorTest : public testing::Test {
 protected:
  void SetUp() override {
    session_.castState = CAST_ACTIVE;
    Engine().shareType = SHARE_MIRROR;
    // The extended monitor right of the primary.
    geometry_.geometry = {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 1920, 0};
  }
  void TearDown() override { Engine().shareType = SHARE_MIRROR; }

  // An injector with a recording touch device (touch = true) or the mouse fallback.
  void Make(bool touch) {
    auto mouse = std::make_unique<test::RecordingMouseKeyInput>();
    mouse_ = mouse.get();
    std::unique_ptr<TouchInjector> device;
    if (touch) {
      auto recording = std::make_unique<test::RecordingTouchInjector>();
      touch_ = recording.get();
      device = std::move(recording);
    }
    injector_ = std::make_unique<InputInjector>(std::move(device), std::move(mouse), &geometry_, &clock_);
  }

  static InputEventRecord At(int x, int y, int index = 0) { return InputEventRecord{x, y, 0, index, 0}; }

  CastSession session_;
  test::FixedGeometry geometry_;
  test::FakeTickClock clock_;
  test::RecordingTouchInjector* touch_ = nullptr;
  test::RecordingMouseKeyInput* mouse_ = nullptr;
  std::unique_ptr<InputInjector> injector_;
};

void ExpectContact(const TouchPointer& p, int id, uint32_t flags, int x, int y) {
  EXPECT_EQ(p.pointerId, id);
  EXPECT_EQ(p.pointerFlags, flags) << "contact " << id;
  EXPECT_EQ(p.x, x) << "contact " << id;
  EXPECT_EQ(p.y, y) << "contact " << id;
}

// --- Touch path ----------------------------------------------------------------------

TEST_F(InputInjectorTest, EveryInjectionCarriesAllFingersThatAreDown) {
  Make(true);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 100, 200, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 300, 400, 0, 1, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 110, 220, 0, 0, 0);
  ASSERT_EQ(touch_->frames.size(), 3u);

  const TouchPointer& first = touch_->frames[0][0];
  ExpectContact(first, 0, 0x10006, 100, 200);
  EXPECT_EQ(first.contact.left, 98);
  EXPECT_EQ(first.contact.top, 198);
  EXPECT_EQ(first.contact.right, 102);
  EXPECT_EQ(first.contact.bottom, 202);
  EXPECT_EQ(first.orientation, 90u);
  EXPECT_EQ(first.pressure, 512u);
  EXPECT_EQ(first.touchMask, 7u);
  EXPECT_EQ(first.touchFlags, 0u);

  ASSERT_EQ(touch_->frames[1].size(), 2u);
  ExpectContact(touch_->frames[1][0], 0, 0x20006, 100, 200);
  ExpectContact(touch_->frames[1][1], 1, 0x10006, 300, 400);
  ASSERT_EQ(touch_->frames[2].size(), 2u);
  ExpectContact(touch_->frames[2][0], 0, 0x20006, 110, 220);  // its new place
  ExpectContact(touch_->frames[2][1], 1, 0x20006, 300, 400);  // its old place
}

TEST_F(InputInjectorTest, ALiftIsAnUpdateAtTheFinalPlaceThenTheLiftThere) {
  Make(true);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 100, 200, 0, 4, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_UP, 150, 250, 0, 4, 0);
  ASSERT_EQ(touch_->frames.size(), 3u);
  ExpectContact(touch_->frames[1][0], 4, 0x20006, 150, 250);
  ASSERT_EQ(touch_->frames[2].size(), 1u);
  ExpectContact(touch_->frames[2][0], 4, 0x40000, 150, 250);
  EXPECT_EQ(touch_->frames[2][0].contact.left, 148);
  // The lifted finger is gone from later injections.
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 10, 20, 0, 2, 0);
  ASSERT_EQ(touch_->frames.back().size(), 1u);
  EXPECT_EQ(touch_->frames.back()[0].pointerId, 2);
}

TEST_F(InputInjectorTest, AContactOutsideTheListChangesNoContact) {
  Make(true);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 100, 200, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 500, 500, 0, 10, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 600, 600, 0, -1, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_UP, 600, 600, 0, 10, 0);
  // The others are still injected, unchanged.
  ASSERT_EQ(touch_->frames.size(), 5u);
  for (size_t i = 1; i < touch_->frames.size(); ++i) {
    ASSERT_EQ(touch_->frames[i].size(), 1u);
    ExpectContact(touch_->frames[i][0], 0, 0x20006, 100, 200);
  }
}

TEST_F(InputInjectorTest, ARefusedInjectionStillAdvancesTheContacts) {
  Make(true);
  touch_->result = false;
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 100, 200, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_UP, 100, 200, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 100, 200, 0, 0, 0);
  ASSERT_EQ(touch_->frames.size(), 3u);  // the contact went inactive with its lift
  EXPECT_EQ(touch_->frames[1][0].pointerFlags, 0x20006u);
}

TEST_F(InputInjectorTest, TouchPathRightClickIsUnderTheFinger) {
  geometry_.geometry = {1920, 1080, 2560, 1440, 0, 0, 0, 0, 2560, 1440};
  Make(true);
  injector_->InjectPointerEvent(kRightClickEvent, 960, 540, 0, 0, 0);
  EXPECT_TRUE(touch_->frames.empty());
  EXPECT_EQ(mouse_->calls, (Calls{"move 1280 720", "button 3 down", "button 3 up"}));
}

TEST_F(InputInjectorTest, DongleDpTouchWithoutAPanelRectIsDropped) {
  Make(true);
  session_.transportMode = TRANSPORT_DONGLE_DP;
  EXPECT_FALSE(injector_->IsPanelRectValid());
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 960, 540, 0, 0, 0);
  EXPECT_TRUE(touch_->frames.empty());
  injector_->SetPanelRect(1920, 1080, 1920, 540);
  EXPECT_TRUE(injector_->IsPanelRectValid());
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 960, 540, 0, 0, 0);
  ASSERT_EQ(touch_->frames.size(), 1u);
  ExpectContact(touch_->frames[0][0], 0, 0x10006, 1920, 1080);
  session_.panelMapping = 1;  // extended desktop: onto the right-hand side
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 100, 100, 0, 0, 0);
  ExpectContact(touch_->frames[1][0], 0, 0x20006, 2020, 200);
}

// The dongle reports dp on an extended desktop: its cast start alone (no local encoding)
// makes the panel's touches land on the extended side, through the display manager.
TEST_F(InputInjectorTest, DongleDpCastStartOnAnExtendedDesktopMapsTouchesOntoTheExtendedSide) {
  Make(true);
  using test::FakeDisplayConfig;
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true),
      FakeDisplayConfig::Lit("VIRTUAL1", 2, {1920, 0, 1920, 1080})});
  DisplayManager displays(config, "VIRTUAL1");
  InstallDisplays(&displays);
  session_.castState = CAST_IDLE;
  session_.SetInitialTransportMode(TRANSPORT_DONGLE);
  session_.OnDongleStatusDp(1);
  session_.SendDongleCastStart(1, 1920, 1080);
  EXPECT_EQ(session_.castState.load(), CAST_ACTIVE);
  injector_->SetPanelRect(1920, 1080, 1920, 540);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 100, 100, 0, 0, 0);
  InstallDisplays(nullptr);
  ASSERT_EQ(touch_->frames.size(), 1u);
  ExpectContact(touch_->frames[0][0], 0, 0x10006, 2020, 200);
  session_.SendDongleCastStop(1);
}

// --- Mouse fallback ---------------------------------------------------------------

struct FallbackCase {
  const char* name;
  std::vector<std::pair<int, int>> steps;  // (type, ms before it); each at (x, y) below
  std::vector<std::pair<int, int>> places;
  Calls want;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class MouseFallback : public InputInjectorTest, public testing::WithParamInterface<FallbackCase> {};

TEST_P(MouseFallback, ClicksAndDragsOnThePrimaryMonitor) {
  Make(false);
  EXPECT_EQ(injector_->injectionState(), INJECTION_MOUSE);
  const FallbackCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    clock_.Advance(static_cast<uint32_t>(c.steps[i].second));
    injector_->InjectPointerEvent(c.steps[i].first, c.places[i].first, c.places[i].second, 0, 0, 0);
  }
  EXPECT_EQ(mouse_->calls, c.want);
  EXPECT_EQ(injector_->injectionState(), INJECTION_MOUSE);
}

constexpr int D = MSG_TOUCH_DOWN, M = MSG_TOUCH_MOVE, U = MSG_TOUCH_UP;

INSTANTIATE_TEST_SUITE_P(
    Cases, MouseFallback,
    testing::Values(
        FallbackCase{"SecondTapSoonAndCloseKeepsTheCursor",
                     {{D, 0}, {U, 50}, {D, 100}},
                     {{960, 540}, {960, 540}, {980, 560}},
                     {"move 960 540", "button 1 down", "button 1 up", "button 1 down"}},
        FallbackCase{"SecondTapLaterMoves",
                     {{D, 0}, {U, 50}, {D, 351}},
                     {{960, 540}, {960, 540}, {960, 540}},
                     {"move 960 540", "button 1 down", "button 1 up", "move 960 540", "button 1 down"}},
        FallbackCase{"SecondTapFarMoves",
                     {{D, 0}, {U, 50}, {D, 50}},
                     {{960, 540}, {960, 540}, {991, 540}},
                     {"move 960 540", "button 1 down", "button 1 up", "move 991 540", "button 1 down"}},
        FallbackCase{"TapAfterADragMoves",
                     {{D, 0}, {M, 10}, {U, 10}, {D, 10}},
                     {{960, 540}, {960, 540}, {960, 540}, {960, 540}},
                     {"move 960 540", "button 1 down", "move 959 539", "button 1 up", "move 960 540",
                      "button 1 down"}},
        FallbackCase{"OutsideThePictureIsDropped",
                     {{D, 0}, {D, 0}, {D, 0}, {D, 0}, {M, 0}},
                     {{-1, 5}, {1921, 5}, {5, -1}, {5, 1081}, {1920, 1080}},
                     {"move 1919 1079"}},
        FallbackCase{"RightClickWithoutMovement",
                     {{kRightClickEvent, 0}},
                     {{100, 100}},
                     {"button 3 down", "button 3 up"}},
        FallbackCase{"UnknownTypeDoesNothing", {{0x4001, 0}}, {{100, 100}}, {}}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(InputInjectorTest, FallbackMovesAreNormalisedOverThePrimaryMonitor) {
  // Picture 1920x1080 of a 2560x1440 primary that sits at (100, 20) in the root.
  geometry_.geometry = {1920, 1080, 2560, 1440, 0, 0, 100, 20, 2560, 1440};
  Make(false);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 960, 540, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 960, 540, 0, 0, 0);
  // dx = trunc(65535 / 1920 * 960) = 32767 -> 32767 * 2560 / 65536 = 1279.
  EXPECT_EQ(mouse_->calls, (Calls{"move 1380 740", "button 1 down", "move 1379 739"}));
}

TEST_F(InputInjectorTest, FallbackDuringAnExtendedCastActsOnTheExtendedMonitor) {
  // A 1280x720 picture of the 1280x720 virtual monitor, which sits right of a second
  // screen at (3840, 0); the primary is 1920x1080 at the root's origin.
  geometry_.geometry = {1280, 720, 1280, 720, 1280, 720, 0, 0, 1920, 1080, 3840, 0};
  Engine().shareType = SHARE_EXTEND;
  Make(false);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 640, 360, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 320, 180, 0, 0, 0);
  // dx = trunc(65535 / 1280 * 320) = 16383 -> 16383 * 1280 / 65536 = 319.
  EXPECT_EQ(mouse_->calls, (Calls{"move 4480 360", "button 1 down", "move 4159 179"}));
}

TEST_F(InputInjectorTest, FallbackWithoutAPictureSizeDropsEverything) {
  geometry_.geometry = {};
  Make(false);
  injector_->InjectPointerEvent(MSG_TOUCH_DOWN, 0, 0, 0, 0, 0);
  injector_->InjectPointerEvent(MSG_TOUCH_MOVE, 0, 0, 0, 0, 0);
  EXPECT_TRUE(mouse_->calls.empty());
}

// --- Keys -------------------------------------------------------------------------

TEST_F(InputInjectorTest, OnlyThePanelsThreeKeysArePressed) {
  Make(false);
  const std::vector<std::pair<uint32_t, Calls>> cases = {
      {0xEF5B, {"key PageUp down", "key PageUp up"}},
      {0xEF5C, {"key PageDown down", "key PageDown up"}},
      {0xEF5E, {"key Escape down", "key Escape up"}},
      {0x0041, {}},
      {0, {}},
      {0xFFFFFFFF, {}},
  };
  for (const auto& [code, want] : cases) {
    mouse_->calls.clear();
    injector_->OnPanelKey(code);
    EXPECT_EQ(mouse_->calls, want) << std::hex << code;
  }
}

// --- Callers ----------------------------------------------------------------------

TEST_F(InputInjectorTest, NothingIsInjectedWhileNoCastRuns) {
  Make(true);
  for (int state : {CAST_IDLE, CAST_REVERSE}) {
    session_.castState = state;
    injector_->OnPanelTouch(MSG_TOUCH_DOWN, At(100, 100));
    injector_->OnDongleTouch(DongleTouchRecord{MSG_TOUCH_DOWN, At(100, 100)});
    injector_->OnPanelKey(0xEF5E);
  }
  EXPECT_TRUE(touch_->frames.empty());
  EXPECT_TRUE(mouse_->calls.empty());
  EXPECT_EQ(session_.touchInjected, 0);
  EXPECT_EQ(injector_->injectionState(), INJECTION_UNPREPARED);
}

TEST_F(InputInjectorTest, PanelTouchesFlagTheCursorBoostAndSkipWindowsAndStrayContacts) {
  Make(true);
  injector_->OnPanelTouch(MSG_TOUCH_DOWN, At(100, 100, 10));
  EXPECT_EQ(session_.touchInjected, 0);
  Engine().shareType = SHARE_WINDOW;
  injector_->OnPanelTouch(MSG_TOUCH_DOWN, At(100, 100, 0));
  EXPECT_TRUE(touch_->frames.empty());
  Engine().shareType = SHARE_MIRROR;
  injector_->OnPanelTouch(MSG_TOUCH_DOWN, At(100, 100, 0));
  EXPECT_EQ(touch_->frames.size(), 1u);
  EXPECT_EQ(session_.touchInjected, 1);
  injector_->OnPanelTouch(0x4001, At(100, 100, 0));  // not a touch
  EXPECT_EQ(touch_->frames.size(), 1u);
}

TEST_F(InputInjectorTest, EachPathHoldsItsOwnLongPress) {
  Make(true);
  injector_->OnPanelTouch(MSG_TOUCH_DOWN, At(100, 100));
  clock_.Advance(1500);
  // The dongle keeps its own state, still at (0, 0): for it this is a plain move.
  injector_->OnDongleTouch(DongleTouchRecord{MSG_TOUCH_MOVE, At(101, 101)});
  EXPECT_TRUE(mouse_->calls.empty());
  injector_->OnPanelTouch(MSG_TOUCH_MOVE, At(101, 101));
  EXPECT_EQ(mouse_->calls, (Calls{"move 101 101", "button 3 down", "button 3 up"}));
  EXPECT_EQ(touch_->frames.size(), 2u);
}

TEST_F(InputInjectorTest, DongleTouchesReachTheMouseEvenForAWindowCast) {
  Make(false);
  Engine().shareType = SHARE_WINDOW;
  injector_->OnDongleTouch(DongleTouchRecord{MSG_TOUCH_DOWN, At(10, 10, 12)});
  injector_->OnDongleTouch(DongleTouchRecord{5, At(10, 10)});
  EXPECT_EQ(mouse_->calls, (Calls{"move 10 10", "button 1 down"}));
  EXPECT_EQ(session_.touchInjected, 1);
}

// --- Records ----------------------------------------------------------------------

TEST(InputEventRecords, ParseLittleEndianAndRefuseShortPayloads) {
  std::vector<uint8_t> bytes;
  wire::AppendLe32(bytes, MSG_TOUCH_MOVE);
  for (int32_t v : {1280, -3, 77, 9, 0x12345678}) wire::AppendLe32(bytes, static_cast<uint32_t>(v));
  DongleTouchRecord dongle;
  ASSERT_TRUE(ParseDongleTouchRecord(bytes.data(), bytes.size(), &dongle));
  EXPECT_EQ(dongle.type, MSG_TOUCH_MOVE);
  EXPECT_EQ(dongle.event.x, 1280);
  EXPECT_EQ(dongle.event.y, -3);
  EXPECT_EQ(dongle.event.field3, 77);
  EXPECT_EQ(dongle.event.index, 9);
  EXPECT_EQ(dongle.event.field5, 0x12345678);
  InputEventRecord panel;
  ASSERT_TRUE(ParseInputEventRecord(bytes.data() + 4, 20, &panel));
  EXPECT_EQ(panel.x, 1280);
  EXPECT_EQ(panel.index, 9);
  EXPECT_FALSE(ParseInputEventRecord(bytes.data() + 4, 19, &panel));
  EXPECT_FALSE(ParseDongleTouchRecord(bytes.data(), 23, &dongle));
  EXPECT_FALSE(ParseInputEventRecord(nullptr, 0, &panel));
  uint32_t code = 0;
  const uint8_t key[] = {0x5C, 0xEF, 0, 0};
  ASSERT_TRUE(ParseKeyCode(key, 4, &code));
  EXPECT_EQ(code, 0xEF5Cu);
  EXPECT_FALSE(ParseKeyCode(key, 3, &code));
}

}  // namespace
}  // namespace tolvane

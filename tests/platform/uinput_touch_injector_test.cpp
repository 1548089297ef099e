// The uinput touchscreen against a recording stand-in for /dev/uinput (the kernel here
// has no uinput): the set-up it asks for and the exact events of each frame.
#include <gtest/gtest.h>
#include <linux/uinput.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/input/input_injector.h"
#include "link/msg_types.h"
#include "platform/input/uinput_touch_injector.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using test::FakeUinputIo;

std::string EventName(const input_event& e) {
  static const std::map<std::pair<int, int>, std::string> names = {
      {{EV_ABS, ABS_MT_SLOT}, "SLOT"},      {{EV_ABS, ABS_MT_TRACKING_ID}, "TRACK"},
      {{EV_ABS, ABS_MT_POSITION_X}, "MX"},  {{EV_ABS, ABS_MT_POSITION_Y}, "MY"},
      {{EV_ABS, ABS_X}, "X"},               {{EV_ABS, ABS_Y}, "Y"},
      {{EV_KEY, BTN_TOUCH}, "TOUCH"},       {{EV_SYN, SYN_REPORT}, "SYN"}};
  const auto it = names.find({e.type, e.code});
  const std::string name = it != names.end() ? it->second : "?" + std::to_string(e.type) + ":" + std::to_string(e.code);
  return e.type == EV_SYN ? name : name + " " + std::to_string(e.value);
}

// One written frame as "SLOT 0, TRACK 0, MX 100, ..., SYN".
std::string Frame(const std::vector<uint8_t>& bytes) {
  std::string out;
  EXPECT_EQ(bytes.size() % sizeof(input_event), 0u);
  for (size_t off = 0; off + sizeof(input_event) <= bytes.size(); off += sizeof(input_event)) {
    input_event e;
    std::memcpy(&e, bytes.data() + off, sizeof e);
    out += (out.empty() ? "" : ", ") + EventName(e);
  }
  return out;
}

TEST(UinputTouchInjector, SetsUpADirectMultiTouchScreenOverTheDesktopAndRemovesIt) {
  FakeUinputIo io;
  {
    auto device = UinputTouchInjector::Create(io, 3840, 1080);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(io.opened_path, "/dev/uinput");
    std::vector<std::pair<unsigned long, int>> bits;
    std::map<int, std::pair<int, int>> ranges;
    for (const auto& call : io.ioctls) {
      if (call.request == UI_ABS_SETUP) {
        uinput_abs_setup abs;
        ASSERT_EQ(call.data.size(), sizeof abs);
        std::memcpy(&abs, call.data.data(), sizeof abs);
        ranges[abs.code] = {abs.absinfo.minimum, abs.absinfo.maximum};
      } else if (call.data.empty() && call.request != UI_DEV_CREATE) {
        bits.emplace_back(call.request, call.value);
      }
    }
    for (const auto& want : std::vector<std::pair<unsigned long, int>>{
             {UI_SET_EVBIT, EV_SYN}, {UI_SET_EVBIT, EV_KEY}, {UI_SET_EVBIT, EV_ABS},
             {UI_SET_KEYBIT, BTN_TOUCH}, {UI_SET_PROPBIT, INPUT_PROP_DIRECT},
             {UI_SET_ABSBIT, ABS_MT_SLOT}, {UI_SET_ABSBIT, ABS_MT_TRACKING_ID}}) {
      EXPECT_NE(std::find(bits.begin(), bits.end(), want), bits.end()) << want.first << " " << want.second;
    }
    // The positions' range is fixed, whatever the desktop: X stretches it over the root.
    const std::map<int, std::pair<int, int>> want_ranges = {
        {ABS_X, {0, 32767}},          {ABS_Y, {0, 32767}},
        {ABS_MT_POSITION_X, {0, 32767}}, {ABS_MT_POSITION_Y, {0, 32767}},
        {ABS_MT_SLOT, {0, 9}},       {ABS_MT_TRACKING_ID, {0, 65535}}};
    EXPECT_EQ(ranges, want_ranges);

    ASSERT_GE(io.ioctls.size(), 2u);
    const auto& setup_call = io.ioctls[io.ioctls.size() - 2];
    ASSERT_EQ(setup_call.request, UI_DEV_SETUP);
    uinput_setup setup;
    std::memcpy(&setup, setup_call.data.data(), sizeof setup);
    EXPECT_EQ(setup.id.bustype, BUS_VIRTUAL);
    EXPECT_STREQ(setup.name, "Tolvane panel touch");
    EXPECT_EQ(io.ioctls.back().request, UI_DEV_CREATE);
    EXPECT_TRUE(io.closed.empty());
  }
  EXPECT_EQ(io.ioctls.back().request, UI_DEV_DESTROY);
  EXPECT_EQ(io.closed, std::vector<int>{7});
}

TEST(UinputTouchInjector, AnyRefusedStepGivesNoDeviceAndClosesTheNode) {
  FakeUinputIo probe;
  ASSERT_NE(UinputTouchInjector::Create(probe, 1920, 1080), nullptr);
  const size_t steps = probe.ioctls.size() - 1;  // the destroy after the set-up
  for (size_t fail = 1; fail <= steps; ++fail) {
    FakeUinputIo io;
    io.fail_ioctl_at = fail;
    EXPECT_EQ(UinputTouchInjector::Create(io, 1920, 1080), nullptr) << "step " << fail;
    EXPECT_EQ(io.closed, std::vector<int>{7}) << "step " << fail;
  }
  FakeUinputIo missing;
  missing.open_result = -1;  // no uinput in the kernel, or no permission
  EXPECT_EQ(UinputTouchInjector::Create(missing, 1920, 1080), nullptr);
  EXPECT_TRUE(missing.ioctls.empty());
  FakeUinputIo unsized;
  EXPECT_EQ(UinputTouchInjector::Create(unsized, 0, 1080), nullptr);
}

// Two fingers from the panel, through the injector into the device.
TEST(UinputTouchInjector, TwoSimultaneousContactsGiveTheExactEventSequence) {
  FakeUinputIo io;
  // A desktop as large as the axes: axis values read as root pixels.
  auto device = UinputTouchInjector::Create(io, UinputTouchInjector::kAxisUnits, UinputTouchInjector::kAxisUnits);
  ASSERT_NE(device, nullptr);
  test::FixedGeometry geometry;
  geometry.geometry = {1920, 1080, 1920, 1080, 0, 0, 0, 0, 1920, 1080};
  test::FakeTickClock clock;
  InputInjector injector(std::move(device), std::make_unique<test::RecordingMouseKeyInput>(), &geometry, &clock);
  EXPECT_EQ(injector.injectionState(), INJECTION_UNPREPARED);

  injector.InjectPointerEvent(MSG_TOUCH_DOWN, 100, 200, 0, 0, 0);
  EXPECT_EQ(injector.injectionState(), INJECTION_TOUCH);
  injector.InjectPointerEvent(MSG_TOUCH_DOWN, 300, 400, 0, 1, 0);
  injector.InjectPointerEvent(MSG_TOUCH_MOVE, 110, 210, 0, 0, 0);
  injector.InjectPointerEvent(MSG_TOUCH_UP, 300, 400, 0, 1, 0);
  injector.InjectPointerEvent(MSG_TOUCH_UP, 110, 210, 0, 0, 0);
  injector.InjectPointerEvent(MSG_TOUCH_DOWN, 50, 60, 0, 1, 0);

  const std::vector<std::string> want = {
      "SLOT 0, TRACK 0, MX 100, MY 200, X 100, Y 200, TOUCH 1, SYN",
      "SLOT 0, MX 100, MY 200, SLOT 1, TRACK 1, MX 300, MY 400, X 100, Y 200, SYN",
      "SLOT 0, MX 110, MY 210, SLOT 1, MX 300, MY 400, X 110, Y 210, SYN",
      "SLOT 0, MX 110, MY 210, SLOT 1, MX 300, MY 400, X 110, Y 210, SYN",  // finger 1's last place
      "SLOT 0, MX 110, MY 210, SLOT 1, TRACK -1, X 110, Y 210, SYN",        // finger 1 lifts
      "SLOT 0, MX 110, MY 210, X 110, Y 210, SYN",
      "SLOT 0, TRACK -1, TOUCH 0, SYN",
      "SLOT 1, TRACK 2, MX 50, MY 60, X 50, Y 60, TOUCH 1, SYN",  // a new touch, a new id
  };
  ASSERT_EQ(io.writes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Frame(io.writes[i]), want[i]) << "frame " << i;
}

// Where the X server puts an axis value: the axes stretched over the root's side.
int RootPixel(int value, int side) {
  return static_cast<int>(int64_t{value} * side / UinputTouchInjector::kAxisUnits);
}

// The last frame's first-contact position, as root pixels for a desktop of w x h.
std::pair<int, int> LastPosition(const FakeUinputIo& io, int w, int h) {
  int x = -1, y = -1;
  const auto& bytes = io.writes.back();
  for (size_t off = 0; off + sizeof(input_event) <= bytes.size(); off += sizeof(input_event)) {
    input_event e;
    std::memcpy(&e, bytes.data() + off, sizeof e);
    if (e.type == EV_ABS && e.code == ABS_X) x = RootPixel(e.value, w);
    if (e.type == EV_ABS && e.code == ABS_Y) y = RootPixel(e.value, h);
  }
  return {x, y};
}

TEST(UinputTouchInjector, PositionsArePinnedToTheScreenAndAFailedWriteIsReported) {
  FakeUinputIo io;
  auto device = UinputTouchInjector::Create(io, 1920, 1080);
  ASSERT_NE(device, nullptr);
  TouchPointer p;
  p.pointerId = 3;
  p.pointerFlags = kTouchDownFlags;
  p.x = 5000;
  p.y = -20;
  EXPECT_TRUE(device->Inject(&p, 1));
  EXPECT_EQ(LastPosition(io, 1920, 1080), std::make_pair(1919, 0));

  TouchPointer stray = p;
  stray.pointerId = 12;  // no such slot: nothing is written for it
  EXPECT_FALSE(device->Inject(&stray, 1));
  EXPECT_EQ(io.writes.size(), 1u);

  io.write_fails = true;
  p.pointerFlags = kTouchUpdateFlags;
  EXPECT_FALSE(device->Inject(&p, 1));
}

// Every root pixel comes back as itself, at the desktop's size, from corner to corner.
TEST(UinputTouchInjector, EveryRootPixelLandsOnItself) {
  for (const int side : {1, 768, 1080, 1920, 3840, 5760, UinputTouchInjector::kAxisUnits}) {
    for (int px = 0; px < side; px += side > 2000 ? 7 : 1) {
      ASSERT_EQ(RootPixel(UinputTouchInjector::AxisValue(px, side), side), px) << px << " of " << side;
    }
    ASSERT_EQ(RootPixel(UinputTouchInjector::AxisValue(side - 1, side), side), side - 1);
  }
}

// The virtual monitor switched on right of a 1920 x 1080 desktop: the root grows to
// 3840 x 1080, the touch device stays, and a touch on the new monitor lands there (not
// on the old right edge, nor stretched across both).
TEST(UinputTouchInjector, ContactsFollowTheDesktopWhenItGrows) {
  FakeUinputIo io;
  auto device = UinputTouchInjector::Create(io, 1920, 1080);
  ASSERT_NE(device, nullptr);
  test::FixedGeometry geometry;
  geometry.geometry = {1920, 1080, 1920, 1080, 0, 0, 0, 0, 1920, 1080};
  test::FakeTickClock clock;
  InputInjector injector(std::move(device), std::make_unique<test::RecordingMouseKeyInput>(), &geometry, &clock);
  injector.InjectPointerEvent(MSG_TOUCH_DOWN, 960, 540, 0, 0, 0);
  EXPECT_EQ(LastPosition(io, 1920, 1080), std::make_pair(960, 540));
  injector.InjectPointerEvent(MSG_TOUCH_UP, 960, 540, 0, 0, 0);

  const size_t ioctls = io.ioctls.size();
  injector.SetDesktopSize(3840, 1080);
  injector.SetDesktopSize(0, 1080);  // nonsense sizes are ignored
  EXPECT_EQ(io.ioctls.size(), ioctls) << "the same device serves the larger desktop";
  geometry.geometry.primaryX = 1920;  // the captured monitor is the right half of the root now
  injector.InjectPointerEvent(MSG_TOUCH_DOWN, 960, 540, 0, 1, 0);
  EXPECT_EQ(LastPosition(io, 3840, 1080), std::make_pair(2880, 540));
}

}  // namespace
}  // namespace tolvane

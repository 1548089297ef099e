// DisplayManager over a RandR layout held in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "engine/displays/display_manager.h"
#include "engine/base/engine_states.h"
#include "tests/support/fake_display_config.h"

namespace tolvane {
namespace {

using test::FakeDisplayConfig;
using Output = FakeDisplayConfig::Output;
using namespace std::chrono_literals;

// The output name DisplayManager is told to treat as the virtual monitor. It is matched with case,
// as the lowercase "dummy1" layouts show.
constexpr const char* kVirtual = "DUMMY1";

// One layout and what DisplayManager should report on it. width and height are read after
// FindVirtualMonitor, so they keep a default size when nothing is found.
struct LayoutCase {
  const char* label;
  std::vector<Output> outputs;
  bool found;
  int width, height;  // monitor size afterwards
  bool extended;
};
// Lets gtest print a case by its label.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class DisplayLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(DisplayLayouts, FindVirtualMonitorAndExtension) {
  const LayoutCase& c = GetParam();
  auto config = std::make_shared<FakeDisplayConfig>(c.outputs);
  DisplayManager dm(config, kVirtual);
  EXPECT_EQ(dm.FindVirtualMonitor(), c.found);
  EXPECT_EQ(dm.monitorWidth(), c.width);
  EXPECT_EQ(dm.monitorHeight(), c.height);
  EXPECT_EQ(dm.IsDesktopExtended(), c.extended);
}

// kRight starts at x 1920, the right edge of kMain, so the two side by side count as an extended
// desktop.
const Rect kMain{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1280, 720};

// Traced: DUMMY1 lit on its own CRTC right of HDMI-1 is found at 1280x720, extended. When off or
// alone it is not found, and the size reads 1920x1080. "dummy1" is not found, but the two lit
// outputs still extend. Overlapping at 0,0 on another CRTC, it is found but not extended. On
// HDMI-1's CRTC it is found at 1920x1080, not extended. Beside two physical outputs it is found at
// 1600x900, extended.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayLayouts,
    testing::Values(
        LayoutCase{"PhysicalAndVirtual",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("DUMMY1", 2, kRight)},
                   true, 1280, 720, true},
        LayoutCase{"VirtualOff",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Off("DUMMY1", 1280, 720)},
                   false, 1920, 1080, false},
        LayoutCase{"VirtualAlone",
                   {FakeDisplayConfig::Off("HDMI-1", 1920, 1080),
                    FakeDisplayConfig::Lit("DUMMY1", 2, kMain)},
                   false, 1920, 1080, false},
        LayoutCase{"NameDiffersInCase",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("dummy1", 2, kRight)},
                   false, 1920, 1080, true},
        LayoutCase{"MirroredOnTwoCrtcs",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("DUMMY1", 2, {0, 0, 1280, 720})},
                   true, 1280, 720, false},
        LayoutCase{"ClonesOnOneCrtc",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("DUMMY1", 1, kMain)},
                   true, 1920, 1080, false},
        LayoutCase{"TwoPhysicalAndVirtual",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("DP-1", 3, {1920, 0, 1280, 1024}),
                    FakeDisplayConfig::Lit("DUMMY1", 2, {3200, 0, 1600, 900})},
                   true, 1600, 900, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.label); });

// A failed FindVirtualMonitor keeps width and height from the last success, 1280x720. devices() is
// then expected to hold only the one lit output.
TEST(DisplayManager, SizeKeepsItsLastValueWhenTheMonitorGoesAway) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Lit(kVirtual, 2, kRight)});
  DisplayManager dm(config, kVirtual);
  ASSERT_TRUE(dm.FindVirtualMonitor());
  ASSERT_TRUE(config->DisableOutput(kVirtual));
  EXPECT_FALSE(dm.FindVirtualMonitor());
  EXPECT_EQ(dm.monitorWidth(), 1280);
  EXPECT_EQ(dm.monitorHeight(), 720);
  EXPECT_EQ(dm.devices().size(), 1u);
}

TEST(DisplayManager, UnreadableServerFindsNothing) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Lit(kVirtual, 2, kRight)});
  // With every read of the layout failing, each query answers false or 0 instead of stale or
  // partial data.
  config->fail_reads = true;
  DisplayManager dm(config, kVirtual);
  EXPECT_FALSE(dm.FindVirtualMonitor());
  EXPECT_FALSE(dm.IsDesktopExtended());
  EXPECT_EQ(dm.EnumDxgiOutputs(), 0);
  EXPECT_FALSE(dm.FindVirtualMonitorDevice());
  Rect r;
  EXPECT_FALSE(dm.PrimaryMonitorRect(&r));
}

// --- the wait for a second output ------------------------------------------------------

struct WaitCase {
  const char* label;
  // monitors is the count every read reports until appears_at, which is a 1-based read number.
  int monitors;        // reported from the start
  int appears_at;      // poll at which exactly two appear; 0: never
  int expected_polls;
  int expected_sleeps;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.label; }

class SecondOutputWait : public testing::TestWithParam<WaitCase> {};

TEST_P(SecondOutputWait, PollsUntilExactlyTwoOrGivesUp) {
  const WaitCase c = GetParam();
  auto config = std::make_shared<FakeDisplayConfig>();
  config->monitor_count = c.monitors;
  DisplayManager dm(config, kVirtual);
  int sleeps = 0;
  // Each sleep must be 100 ms. When the next read will be number appears_at, the count is switched
  // to 2. For AppearsAtTheFifthPoll, reads 1 to 4 see one monitor and each is followed by a sleep,
  // so 4 sleeps. Read 5 sees two and ends the wait: 5 polls.
  dm.SetSleepForTesting([&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 100ms);
    ++sleeps;
    if (c.appears_at != 0 && config->monitor_reads + 1 == c.appears_at) config->monitor_count = 2;
    return true;
  });
  // Engine() is shared across tests, so the state is cleared before each wait.
  Engine().secondOutputState = 0;
  dm.WaitForSecondOutputThread();
  EXPECT_EQ(config->monitor_reads, c.expected_polls);
  EXPECT_EQ(sleeps, c.expected_sleeps);
  EXPECT_EQ(Engine().secondOutputState, kSecondOutputDone);
}

// With no second output, the wait makes 61 reads, each followed by a sleep, about 6.1 s of
// waiting. Three or zero monitors give up the same way, as only exactly two ends it. Two from the
// start ends after one read with no sleep.
INSTANTIATE_TEST_SUITE_P(Table, SecondOutputWait,
                         testing::Values(WaitCase{"NeverAppears", 1, 0, 61, 61},
                                         WaitCase{"ThreeIsNotTwo", 3, 0, 61, 61},
                                         WaitCase{"NoneAtAll", 0, 0, 61, 61},
                                         WaitCase{"AlreadyThere", 2, 0, 1, 0},
                                         WaitCase{"AppearsAtTheFifthPoll", 1, 5, 5, 4}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(DisplayManager, StoppingTheWaitEndsItEarlyAndStillSetsTheState) {
  auto config = std::make_shared<FakeDisplayConfig>();
  config->monitor_count = 1;
  Engine().secondOutputState = 0;
  {
    DisplayManager dm(config, kVirtual);
    dm.StartSecondOutputWait();
    // A second Start while the first wait runs is expected to keep that wait, not add another
    // thread.
    dm.StartSecondOutputWait();  // a running wait is kept, not doubled
    while (config->monitor_reads == 0) std::this_thread::sleep_for(1ms);
    dm.StopSecondOutputWait();
  }
  // Stopping early leaves fewer reads than a full wait, yet the state is still marked done.
  EXPECT_LT(config->monitor_reads, DisplayManager::kSecondOutputTries);
  EXPECT_EQ(Engine().secondOutputState, kSecondOutputDone);
}

// --- switching the virtual monitor -------------------------------------------------------

class VirtualMonitorSwitch : public testing::Test {
 protected:
  // The primary HDMI-1 sits at y 120, and DP-1 spans x 1920 to 3200. The virtual output starts off
  // at 1280x720.
  std::shared_ptr<FakeDisplayConfig> config_ = std::make_shared<FakeDisplayConfig>(
      std::vector<Output>{FakeDisplayConfig::Lit("HDMI-1", 1, {0, 120, 1920, 1080}, true),
                          FakeDisplayConfig::Lit("DP-1", 3, {1920, 0, 1280, 1024}),
                          FakeDisplayConfig::Off(kVirtual, 1280, 720)});
  DisplayManager dm_{config_, kVirtual};
};

// DP-1 is a lit physical output right of the primary: the desktop is extended onto it,
// but the user did not choose it for the panel.
TEST_F(VirtualMonitorSwitch, OnlyTheVirtualMonitorIsTheCastMonitor) {
  Rect r;
  ASSERT_TRUE(dm_.IsDesktopExtended());
  EXPECT_FALSE(dm_.VirtualMonitorRect(&r)) << "the physical DP-1 is never cast";
  ASSERT_TRUE(dm_.EnableVirtualMonitor(true));
  ASSERT_TRUE(dm_.VirtualMonitorRect(&r));
  EXPECT_EQ(r, (Rect{3200, 120, 1280, 720}));
  EXPECT_EQ(dm_.monitorWidth(), 1280) << "the size it was found at";
  EXPECT_EQ(dm_.monitorHeight(), 720);
}

TEST_F(VirtualMonitorSwitch, EnableLightsItRightOfTheOthersLevelWithThePrimary) {
  ASSERT_TRUE(dm_.EnableVirtualMonitor(true));
  EXPECT_EQ(config_->Get(kVirtual).geometry, (Rect{3200, 120, 1280, 720}));
  Rect r;
  ASSERT_TRUE(dm_.VirtualMonitorRect(&r));
  EXPECT_EQ(r, (Rect{3200, 120, 1280, 720}));
  ASSERT_TRUE(dm_.PrimaryMonitorRect(&r));
  EXPECT_EQ(r, (Rect{0, 120, 1920, 1080}));
  ASSERT_TRUE(dm_.FindVirtualMonitor());
  EXPECT_EQ(dm_.monitorWidth(), 1280);
}

// switches counts only calls that reach the config. Asking again for the state already set is
// answered true without a new switch.
TEST_F(VirtualMonitorSwitch, SecondCallForTheSameStateLeavesTheDeviceAlone) {
  ASSERT_TRUE(dm_.EnableVirtualMonitor(true));
  EXPECT_TRUE(dm_.EnableVirtualMonitor(true));
  EXPECT_EQ(config_->switches, 1);
  EXPECT_TRUE(dm_.EnableVirtualMonitor(false));
  EXPECT_TRUE(dm_.EnableVirtualMonitor(false));
  EXPECT_EQ(config_->switches, 2);
  EXPECT_FALSE(config_->Get(kVirtual).Active());
  Rect r;
  EXPECT_FALSE(dm_.VirtualMonitorRect(&r));
}

// Both failed tries reach the config (switches is 2), so a failure is not cached as the current
// state.
TEST_F(VirtualMonitorSwitch, AFailedSwitchIsReportedAndTriedAgain) {
  config_->fail_switches = true;
  EXPECT_FALSE(dm_.EnableVirtualMonitor(true));
  EXPECT_FALSE(dm_.EnableVirtualMonitor(true)) << "a failure must not be remembered as done";
  EXPECT_EQ(config_->switches, 2);
  config_->fail_switches = false;
  EXPECT_TRUE(dm_.EnableVirtualMonitor(true));
  EXPECT_TRUE(config_->Get(kVirtual).Active());
}

// After a failed disable the manager still treats the monitor as on. So enable is a no-op, and a
// later disable really switches it off.
TEST_F(VirtualMonitorSwitch, AFailedDisableDoesNotPretendTheMonitorIsOff) {
  ASSERT_TRUE(dm_.EnableVirtualMonitor(true));
  config_->fail_switches = true;
  EXPECT_FALSE(dm_.EnableVirtualMonitor(false));
  EXPECT_FALSE(dm_.EnableVirtualMonitor(false));
  config_->fail_switches = false;
  EXPECT_TRUE(dm_.EnableVirtualMonitor(true));  // still on: nothing to do
  EXPECT_TRUE(config_->Get(kVirtual).Active());
  EXPECT_TRUE(dm_.EnableVirtualMonitor(false));
  EXPECT_FALSE(config_->Get(kVirtual).Active());
}

// Only "dummy1" exists, and with the name matched by case it is not the virtual output. Neither
// direction switches anything.
TEST(DisplayManager, MissingVirtualOutputIsNeitherFoundNorSwitched) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Off("dummy1", 1280, 720)});
  DisplayManager dm(config, kVirtual);
  EXPECT_FALSE(dm.FindVirtualMonitorDevice());
  EXPECT_FALSE(dm.EnableVirtualMonitor(true));
  EXPECT_FALSE(dm.EnableVirtualMonitor(false));
  EXPECT_EQ(config->switches, 0);
}

// The device record is taken at each FindVirtualMonitorDevice call, so it shows the active state
// only after a new call.
TEST(DisplayManager, DeviceRecordFollowsTheOutput) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Off(kVirtual, 1280, 720)});
  DisplayManager dm(config, kVirtual);
  ASSERT_TRUE(dm.FindVirtualMonitorDevice());
  EXPECT_EQ(dm.virtualMonitorDevice().outputName, kVirtual);
  EXPECT_FALSE(dm.virtualMonitorDevice().active);
  ASSERT_TRUE(dm.EnableVirtualMonitor(true));
  ASSERT_TRUE(dm.FindVirtualMonitorDevice());
  EXPECT_TRUE(dm.virtualMonitorDevice().active);
  EXPECT_TRUE(dm.virtualMonitorDevice().connected);
}

// --- extending the desktop without a virtual monitor ---------------------------------------

// The user's screens are never switched for a cast that carries only the virtual monitor;
// only the virtual output itself is put beside the others.
struct ExtendCase {
  const char* label;
  std::vector<Output> outputs;
  bool extended;       // what ExtendDesktop answers
  int switches;        // switches it made
  Rect virtual_after;  // the virtual output afterwards (empty: off or absent)
};

void PrintTo(const ExtendCase& c, std::ostream* os) { *os << c.label; }

class ExtendDesktop : public testing::TestWithParam<ExtendCase> {};

// Snapshots every output first, then checks that each one except the virtual output kept its CRTC
// and geometry.
TEST_P(ExtendDesktop, SwitchesOnlyTheVirtualOutput) {
  const ExtendCase& c = GetParam();
  auto config = std::make_shared<FakeDisplayConfig>(c.outputs);
  std::vector<OutputState> before;
  ASSERT_TRUE(config->ReadOutputs(&before));
  DisplayManager dm(config, kVirtual);
  EXPECT_EQ(dm.ExtendDesktop(), c.extended);
  EXPECT_EQ(config->switches, c.switches);
  for (const OutputState& o : before) {
    if (o.name == kVirtual) continue;
    const OutputState now = config->Get(o.name);
    EXPECT_EQ(now.crtc, o.crtc) << o.name << " was switched";
    EXPECT_EQ(now.geometry, o.geometry) << o.name << " was moved";
  }
  Rect r;
  // An empty virtual_after means no castable rect may remain.
  if (c.virtual_after.Empty()) {
    EXPECT_FALSE(dm.VirtualMonitorRect(&r));
  } else {
    ASSERT_TRUE(dm.VirtualMonitorRect(&r));
    EXPECT_EQ(r, c.virtual_after);
  }
}

// Traced: a physical mirror, an off physical screen or a disconnected one gives false with no
// switch. An off virtual output is lit at x 3200 (DP-1's right edge) and y 0. One mirroring HDMI-1
// moves to x 1920 and keeps 1920x1080. One already beside is left alone with no switch, and the
// answer is true.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtendDesktop,
    testing::Values(
        ExtendCase{"APhysicalMirrorStaysAMirror",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Lit("DP-1", 1, kMain)},
                   false, 0, {}},
        ExtendCase{"AnOffPhysicalScreenStaysOff",
                   {FakeDisplayConfig::Off("DP-1", 1280, 1024, true), FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true)},
                   false, 0, {}},
        ExtendCase{"ADisconnectedOutputIsNoDisplay",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Off("DP-1", 1280, 1024)},
                   false, 0, {}},
        ExtendCase{"TheVirtualOutputOffIsLitBesideTheOthers",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit("DP-1", 2, {1920, 0, 1280, 1024}),
                    FakeDisplayConfig::Off(kVirtual, 1280, 720, true)},
                   true, 1, {3200, 0, 1280, 720}},
        ExtendCase{"TheVirtualOutputMirroringIsMovedBeside",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Lit(kVirtual, 1, kMain)},
                   true, 1, {1920, 0, 1920, 1080}},
        ExtendCase{"TheVirtualOutputAlreadyBesideIsLeft",
                   {FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true),
                    FakeDisplayConfig::Lit(kVirtual, 2, {1920, 0, 1280, 720})},
                   true, 0, {1920, 0, 1280, 720}}),
    [](const testing::TestParamInfo<ExtendCase>& info) { return std::string(info.param.label); });

// What ExtendDesktop lit, switching the monitor off takes away again, even when the last
// switch the manager made was already "off".
TEST(DisplayManager, SwitchingOffUndoesWhatExtendLit) {
  // The sequence is on, off, ExtendDesktop lighting it, then off. The last off must still switch,
  // even though the previous switch was already off.
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kMain, true), FakeDisplayConfig::Off(kVirtual, 1280, 720, true)});
  DisplayManager dm(config, kVirtual);
  ASSERT_TRUE(dm.EnableVirtualMonitor(true));
  ASSERT_TRUE(dm.EnableVirtualMonitor(false));
  ASSERT_TRUE(dm.ExtendDesktop());
  EXPECT_TRUE(config->Get(kVirtual).Active());
  ASSERT_TRUE(dm.EnableVirtualMonitor(false));
  EXPECT_FALSE(config->Get(kVirtual).Active());
  EXPECT_EQ(config->Get("HDMI-1").geometry, kMain);
}

// No output of the configured name, but one showing our virtual monitor's EDID (the evdi
// monitor the program plugged in): that output is the virtual monitor, found, cast and
// switched; another output of the same size is not.
TEST(DisplayManager, AnOutputShowingOurEdidIsTheVirtualMonitor) {
  // No output is named DUMMY1. The only mark of the virtual monitor is virtual_monitor on
  // DVI-I-1-1, while HDMI-1 has the same size but no mark.
  Output evdi = FakeDisplayConfig::Off("DVI-I-1-1", 1920, 1080, true);
  evdi.state.virtual_monitor = true;
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<Output>{
      FakeDisplayConfig::Lit("eDP-1", 1, {0, 0, 2560, 1440}, true),
      FakeDisplayConfig::Off("HDMI-1", 1920, 1080, true), evdi});
  DisplayManager dm(config, kVirtual);
  ASSERT_TRUE(dm.FindVirtualMonitorDevice());
  EXPECT_EQ(dm.virtualMonitorDevice().outputName, "DVI-I-1-1");
  ASSERT_TRUE(dm.EnableVirtualMonitor(true));
  // Lit right of eDP-1: x 2560 is eDP-1's width, y 0 is its top.
  EXPECT_EQ(config->Get("DVI-I-1-1").geometry, (Rect{2560, 0, 1920, 1080}));
  EXPECT_FALSE(config->Get("HDMI-1").Active());
  EXPECT_TRUE(dm.FindVirtualMonitor());
  Rect cast;
  ASSERT_TRUE(dm.VirtualMonitorRect(&cast));
  EXPECT_EQ(cast, (Rect{2560, 0, 1920, 1080}));
  ASSERT_TRUE(dm.EnableVirtualMonitor(false));
  EXPECT_FALSE(config->Get("DVI-I-1-1").Active());
}

}  // namespace
}  // namespace tolvane

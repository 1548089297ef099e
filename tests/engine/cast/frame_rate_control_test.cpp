/*
 * Checks the rate pieces of the cast. RateWindow keeps byte counts stamped with 32-bit millisecond
 * ticks over the last second. AdaptFrameRate moves the frame rate from a preset and a byte sum,
 * QualityModeFor picks a fine or coarse mode from a window, and SyncEvent is the auto-reset event
 * a sender waits on. The window tests push samples at chosen ticks and read back the sum that Push
 * returns. QualityModeFor keeps the current mode until the window has been watched for a full
 * second, which is why several cases push 21 samples 50 ms apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sys/sync_event.h"
#include "engine/cast/frame_rate_control.h"
#include "engine/cast/rate_window.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(RateWindowTest, SumsTheLastSecondAndSkipsKeyFrames) {
  RateWindow w;
  // Push returns the sum of the counted bytes in the window after adding the new sample.
  EXPECT_EQ(w.Push(1000, 0), 1000);
  // A sample over 100000 bytes is left out of both the sum and the count.
  EXPECT_EQ(w.Push(150000, 10), 1000) << "a unit over 100000 bytes is not counted";
  EXPECT_EQ(w.count(), 1u);
  // The age test is inclusive: at tick 1000, the tick-0 sample is 1000 ms old and stays.
  EXPECT_EQ(w.Push(2000, 1000), 3000) << "exactly 1000 ms old still counts";
  // At 1001 the tick-0 sample leaves, so 2000 + 3000 = 5000 remains, with two samples counted.
  EXPECT_EQ(w.Push(3000, 1001), 5000) << "1001 ms old is dropped";
  EXPECT_EQ(w.count(), 2u);
  // Only 1000 bytes left the window at once, so the drop counts as small.
  EXPECT_TRUE(w.lastDropSmall());
}

TEST(RateWindowTest, ADroppedBurstMarksTheWindowUnsteady) {
  RateWindow w;
  w.Push(60000, 0);
  w.Push(60000, 1);
  // At 1500 both 60000-byte samples expire together, 120000 bytes; the next push expires nothing
  // large, and the flag turns back.
  w.Push(100, 1500);
  EXPECT_FALSE(w.lastDropSmall()) << "120000 bytes left the window at once";
  w.Push(100, 1501);
  EXPECT_TRUE(w.lastDropSmall());
}

TEST(RateWindowTest, TicksThatWrapStillAge) {
  RateWindow w;
  // Ages are unsigned differences, so a tick that wraps past 2^32 still ages: 0x100 - 0xFFFFFF00
  // is 0x200, 512 ms.
  w.Push(500, 0xFFFFFF00u);
  EXPECT_EQ(w.Push(700, 0x00000100u), 1200) << "512 ms across the wrap";
  // 0x400 - 0xFFFFFF00 is 0x500, 1280 ms, so the 500 leaves and 700 + 1 remains.
  EXPECT_EQ(w.Push(1, 0x00000400u), 701) << "the first sample is 1280 ms old";
}

struct AdaptCase {
  // name becomes the suffix of each instantiated test's name.
  const char* name;
  int preset, sum, fps, expected;
};

class AdaptFrameRateTest : public ::testing::TestWithParam<AdaptCase> {};

TEST_P(AdaptFrameRateTest, FollowsTheByteRate) {
  const AdaptCase& c = GetParam();
  EXPECT_EQ(AdaptFrameRate(c.preset, c.sum, c.fps), c.expected);
}

// With preset 5, a low sum raises fps by one and a high sum lowers it by one, within 15 to 30;
// presets 4 and 0 keep fps whatever the sum.
INSTANTIATE_TEST_SUITE_P(
    Table, AdaptFrameRateTest,
    ::testing::Values(AdaptCase{"Preset5LowRateClimbs", 5, 300000, 20, 21},
                      AdaptCase{"Preset5HighRateFalls", 5, 1300000, 20, 19},
                      AdaptCase{"Preset5FloorIs15", 5, 1300000, 15, 15},
                      AdaptCase{"Preset5CeilingIs30", 5, 0, 30, 30},
                      AdaptCase{"Preset5MiddleKeeps", 5, 800000, 20, 20},
                      AdaptCase{"Preset4NeverClimbs", 4, 0, 15, 15},
                      AdaptCase{"Preset4NeverFalls", 4, 5000000, 15, 15},
                      AdaptCase{"Preset0NeverMoves", 0, 0, 20, 20}),
    [](const auto& info) { return std::string(info.param.name); });

struct QualityCase {
  const char* name;
  // samples pictures of bytes each, the current mode, and the mode expected back; the case names
  // read 1 as fine and 0 as coarse.
  int samples, bytes, current, expected;
};

class QualityModeTest : public ::testing::TestWithParam<QualityCase> {};

// Pictures at 20 per second, the last one a second after the first.
TEST_P(QualityModeTest, FollowsTheAveragePicture) {
  const QualityCase& c = GetParam();
  RateWindow w;
  uint32_t now = 0;
  // Ticks 0, 50, 100 and so on, so 21 samples span exactly 1000 ms while 15 span only 700 ms, less
  // than the watched second.
  for (int i = 0; i < c.samples; ++i) w.Push(c.bytes, now = static_cast<uint32_t>(i * 50));
  EXPECT_EQ(QualityModeFor(w, c.current, 20, now), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QualityModeTest,
    ::testing::Values(QualityCase{"SmallPicturesFine", 21, 15000, 0, 1},
                      QualityCase{"LargePicturesCoarse", 21, 45000, 1, 0},
                      QualityCase{"MiddleKeepsFine", 21, 30000, 1, 1},
                      QualityCase{"MiddleKeepsCoarse", 21, 30000, 0, 0},
                      QualityCase{"LessThanASecondWatchedKeeps", 15, 1000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The capture sends a picture only when the screen changed, and a still screen's last
// picture once a second: a second that carried only that is a still second.
TEST(QualityModeByTime, StillScreenTurnsFineWithinTheSecondAfterItStopped) {
  RateWindow w;
  uint32_t now = 0;
  // Ten large pictures over 450 ms are not yet a watched second, so the coarse mode stays.
  for (int i = 0; i < 10; ++i) w.Push(45000, now = static_cast<uint32_t>(i * 50));  // typing
  EXPECT_EQ(QualityModeFor(w, 0, 20, now), 0) << "less than a second watched";
  // One small repeat of the unchanged picture, a second after typing stopped, is enough to turn
  // the mode fine.
  w.Push(80, now = 1450);  // nothing changed since: the picture again
  EXPECT_EQ(QualityModeFor(w, 0, 20, now), 1);
  // A later repeat keeps the fine mode when fine is already current.
  w.Push(80, now = 2460);
  EXPECT_EQ(QualityModeFor(w, 1, 20, now), 1);
}

TEST(QualityModeByTime, BusyScreenNeverTurnsFine) {
  RateWindow w;
  uint32_t now = 0;
  w.Push(80, now);  // a still moment first
  for (int i = 1; i <= 60; ++i) {
    // Pictures too large to count: the window keeps its stale sample, yet a second of
    // them is no still second.
    w.Push(150000, now = static_cast<uint32_t>(i * 50));
    ASSERT_EQ(QualityModeFor(w, 0, 20, now), 0) << "after " << now << " ms";
  }
  for (int i = 61; i <= 120; ++i) {
    w.Push(45000, now = static_cast<uint32_t>(i * 50));
    ASSERT_EQ(QualityModeFor(w, 0, 20, now), 0) << "after " << now << " ms";
  }
}

TEST(QualityModeByTime, AClearedWindowWatchesAfresh) {
  RateWindow w;
  w.Push(80, 0);
  w.Push(80, 1000);
  EXPECT_TRUE(w.Watched(1000));
  // Clear restarts the watched time, so a full second must pass from the first new sample: 1500 is
  // not watched, 2500 is.
  w.Clear();
  w.Push(80, 1500);
  EXPECT_FALSE(w.Watched(1500));
  EXPECT_EQ(QualityModeFor(w, 0, 20, 1500), 0);
  EXPECT_TRUE(w.Watched(2500));
}

TEST(CastEventTest, ASignalBeforeTheWaitIsKept) {
  SyncEvent e;
  e.Reset();
  // A Set made before any waiter is kept, and the first successful wait consumes it.
  e.Set();  // the panel answered before the sender began to wait
  EXPECT_TRUE(e.WaitFor(0ms, nullptr));
  EXPECT_FALSE(e.WaitFor(10ms, nullptr)) << "auto-reset";
}

TEST(CastEventTest, ResetForgetsAStaleSignalAndStopEndsTheWait) {
  SyncEvent e;
  e.Set();
  // Reset drops the earlier Set, so the wait below can only end through the stop predicate.
  e.Reset();
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
    e.Wake();
  });
  // WaitFor returns false once Wake runs and the predicate reports stop, long before the 60 s
  // timeout.
  EXPECT_FALSE(e.WaitFor(60s, [&] { return stop.load(); }));
  stopper.join();
}

}  // namespace
}  // namespace tolvane

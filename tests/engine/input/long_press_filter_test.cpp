// A finger held still for more than a second becomes exactly one right click.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "engine/input/input_event_record.h"
#include "engine/input/long_press_filter.h"
#include "link/msg_types.h"

namespace tolvane {
namespace {

// One path's filter plus the delivery bookkeeping its caller does.
struct Path {
  LongPressState state;
  int Event(int type, int x, int y, uint32_t now) {
    const int delivered = FilterLongPress(state, type, x, y, now);
    if (delivered != 0) NoteLongPressDelivered(state, delivered, x, y);
    return delivered;
  }
};

TEST(LongPressFilter, StillFingerGivesOneRightClickUntilItMoves) {
  Path path;
  const uint32_t t0 = 5000;
  EXPECT_EQ(path.Event(MSG_TOUCH_DOWN, 100, 100, t0), MSG_TOUCH_DOWN);
  // Still moves (within 3 px of the down) for 1.2 s, every 100 ms.
  int clicks = 0, moves = 0;
  for (uint32_t t = 100; t <= 1200; t += 100) {
    const int got = path.Event(MSG_TOUCH_MOVE, 100 + (t / 100) % 2, 97, t0 + t);
    if (got == kRightClickEvent) {
      ++clicks;
      EXPECT_EQ(t, 1100u) << "the click comes once more than 1000 ms passed";
    }
    if (got == MSG_TOUCH_MOVE) ++moves;
  }
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(moves, 0);
  // 4 px from the click's place (101) is a real move: injected, and the filter re-arms.
  EXPECT_EQ(path.Event(MSG_TOUCH_MOVE, 105, 97, t0 + 1300), MSG_TOUCH_MOVE);
  EXPECT_EQ(path.state.rightClickDone, 0);
  EXPECT_EQ(path.Event(MSG_TOUCH_MOVE, 104, 97, t0 + 2300), 0);
  EXPECT_EQ(path.Event(MSG_TOUCH_MOVE, 104, 98, t0 + 2301), kRightClickEvent);
  EXPECT_EQ(path.Event(MSG_TOUCH_UP, 104, 98, t0 + 2400), MSG_TOUCH_UP);
}

TEST(LongPressFilter, ADroppedEventChangesNothing) {
  Path path;
  path.Event(MSG_TOUCH_DOWN, 10, 10, 1000);
  const LongPressState before = path.state;
  EXPECT_EQ(FilterLongPress(path.state, MSG_TOUCH_MOVE, 13, 7, 2000), 0);
  EXPECT_EQ(path.state.lastX, before.lastX);
  EXPECT_EQ(path.state.lastY, before.lastY);
  EXPECT_EQ(path.state.referenceTick, before.referenceTick);
  EXPECT_EQ(path.state.rightClickDone, before.rightClickDone);
}

TEST(LongPressFilter, UpAndOtherTypesPassUntouched) {
  LongPressState state{50, 50, 1234, 1};
  EXPECT_EQ(FilterLongPress(state, MSG_TOUCH_UP, 50, 50, 99999), MSG_TOUCH_UP);
  EXPECT_EQ(FilterLongPress(state, MSG_KEY, 50, 50, 99999), MSG_KEY);
  EXPECT_EQ(state.referenceTick, 1234u);
  EXPECT_EQ(state.rightClickDone, 1);
}

struct WrapCase {
  const char* name;
  LongPressState start;
  uint32_t now;
  int want;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class LongPressClock : public testing::TestWithParam<WrapCase> {};

TEST_P(LongPressClock, MeasuresAcrossTheTickWrap) {
  LongPressState state = GetParam().start;
  EXPECT_EQ(FilterLongPress(state, MSG_TOUCH_MOVE, 1, 1, GetParam().now), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongPressClock,
    testing::Values(WrapCase{"ExactlyOneSecondIsNotYet", {0, 0, 5000, 0}, 6000, 0},
                    WrapCase{"JustOverOneSecond", {0, 0, 5000, 0}, 6001, kRightClickEvent},
                    WrapCase{"WrappedNotYet", {0, 0, 0xFFFFFF00u, 0}, 0x2E8, 0},
                    WrapCase{"WrappedOverOneSecond", {0, 0, 0xFFFFFF00u, 0}, 0x2E9, kRightClickEvent},
                    WrapCase{"DongleStartNotYet", DongleLongPressStart(), 999, 0},
                    WrapCase{"DongleStartOverOneSecond", DongleLongPressStart(), 1000, kRightClickEvent},
                    WrapCase{"HostileFarPositionIsAMove", {INT_MIN, INT_MIN, 0, 0}, 10, MSG_TOUCH_MOVE}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane

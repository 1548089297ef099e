/*
 * Checks the engine-state mapping functions against case tables and checks when NotifierSlot
 * delivers messages. Each table gives an input, the current state where one matters, and the
 * expected result, with the input printed on failure. The share-type test writes the shared
 * Engine() globals through SetShareTypeGlobal and does not restore them. It also expects its steps
 * in their written order, because each step starts from the state the previous one left.
 */
#include "engine/base/engine_states.h"

#include <gtest/gtest.h>

#include "engine/base/engine_notifier.h"
#include "engine/base/uwm.h"
#include "tests/support/recording_notifier.h"

namespace tolvane {
namespace {

// In this table, message values 2 to 6 map to level value minus 2 (5 gives 3, 6 gives 4) whatever
// the current level. The values 0, 1, 7 and 0xFFFFFFFF keep the current level, so the result
// depends on the second field.
TEST(EngineStates, ReceiverLevelMapping) {
  struct Case { uint32_t value; int current; int expected; };
  const Case cases[] = {
      {1, 4, 4}, {7, 4, 4}, {7, 1, 1}, {0, 2, 2}, {0xFFFFFFFF, 3, 3},
      {2, 4, 0}, {3, 4, 1}, {4, 0, 2}, {5, 4, 3}, {6, 0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceiverLevelFromMessage(c.value, c.current), c.expected) << "value " << c.value;
  }
}

// Levels 0 and 3 refuse extend and window sources and reverse control, and mirror is refused at no
// level. Only level 3 refuses every share, which is why the last line routes message 5 through the
// mapping.
TEST(EngineStates, RestrictedLevelsRefuseSourcesAndReverse) {
  for (int level = 0; level <= 4; ++level) {
    const bool restricted = level == 0 || level == 3;
    EXPECT_FALSE(LevelRefusesSource(level, SHARE_MIRROR)) << level;
    EXPECT_EQ(LevelRefusesSource(level, SHARE_EXTEND), restricted) << level;
    EXPECT_EQ(LevelRefusesSource(level, SHARE_WINDOW), restricted) << level;
    EXPECT_EQ(LevelRefusesReverse(level), restricted) << level;
    EXPECT_EQ(LevelRefusesEveryShare(level), level == 3) << level;
  }
  // Level message 5 gives level 3: even a desktop share is refused in network mode.
  EXPECT_TRUE(LevelRefusesEveryShare(ReceiverLevelFromMessage(5, kReceiverLevelStart)));
}

// Once the mode has moved to TRANSPORT_DONGLE_DP, a later dp of 0 keeps it there. A network
// transport ignores dp altogether.
TEST(EngineStates, TransportModeMovesOnlyFromDongleToDp) {
  struct Case { int current; uint32_t dp; int expected; };
  const Case cases[] = {
      {TRANSPORT_DONGLE, 1, TRANSPORT_DONGLE_DP},
      {TRANSPORT_DONGLE, 0, TRANSPORT_DONGLE},
      {TRANSPORT_DONGLE_DP, 1, TRANSPORT_DONGLE_DP},  // a second dp keeps 2
      {TRANSPORT_DONGLE_DP, 0, TRANSPORT_DONGLE_DP},  // dp 0 never returns to 1
      {TRANSPORT_NETWORK, 1, TRANSPORT_NETWORK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransportModeAfterDongleStatus(c.current, c.dp), c.expected);
  }
}

// Mirror and extend both map to source kind 1, and a window maps to 0.
TEST(EngineStates, CaptureSourceToSourceKind) {
  EXPECT_EQ(SourceKindForCaptureSource(SHARE_MIRROR), 1u);
  EXPECT_EQ(SourceKindForCaptureSource(SHARE_EXTEND), 1u);
  EXPECT_EQ(SourceKindForCaptureSource(SHARE_WINDOW), 0u);
}

// Code -3 is the only case where the second argument decides: 2 gives STRID_TIP5, while 1 and 0
// give no string, so the loop checks for null before comparing text. An unlisted code such as 42
// falls to STRID_BYOM_TIP5.
TEST(EngineStates, ByomTipTable) {
  struct Case { intptr_t code; int control; const char* expected; };
  const Case cases[] = {
      {0, 2, "STRID_BYOM_TIP1"}, {-1, 2, "STRID_BYOM_TIP2"}, {-2, 2, "STRID_BYOM_TIP3"},
      {-3, 2, "STRID_TIP5"},     {-3, 1, nullptr},           {-3, 0, nullptr},
      {-4, 2, "STRID_BYOM_TIP4"}, {-5, 2, "STRID_BYOM_TIP7"}, {-6, 2, "STRID_BYOM_TIP5"},
      {42, 1, "STRID_BYOM_TIP5"},
  };
  for (const auto& c : cases) {
    const char* got = ByomTipStringId(c.code, c.control);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.code;
    } else {
      ASSERT_NE(got, nullptr) << c.code;
      EXPECT_STREQ(got, c.expected) << c.code;
    }
  }
}

// Any share value other than extend or mirror is stored as SHARE_WINDOW and keeps the window
// handle. Extend drops the handle and sets extendActive, and mirror clears extendActive again.
TEST(EngineStates, SetShareTypeClearsWindowForScreenSources) {
  EngineGlobals& g = Engine();
  SetShareTypeGlobal(7, 0x1234);  // any other value is a window
  EXPECT_EQ(g.shareType, SHARE_WINDOW);
  EXPECT_EQ(g.sourceWindow, 0x1234u);
  EXPECT_EQ(g.extendActive, 0);
  SetShareTypeGlobal(SHARE_EXTEND, 0x1234);
  EXPECT_EQ(g.shareType, SHARE_EXTEND);
  EXPECT_EQ(g.sourceWindow, 0u);
  EXPECT_EQ(g.extendActive, 1);
  SetShareTypeGlobal(SHARE_MIRROR, 0);
  EXPECT_EQ(g.extendActive, 0);
}

// The first Post happens before Set and the last happens after Clear, so exactly one message, the
// one posted while the notifier was set, reaches the recorder.
TEST(NotifierSlot, PostBeforeTheWindowIsSetGoesNowhere) {
  NotifierSlot slot;
  slot.Post(UWM_CAST_STARTED);
  auto rec = std::make_shared<test::RecordingNotifier>();
  slot.Set(rec);
  slot.Post(UWM_CAST_ENDED, 0, 0);
  slot.Clear();
  slot.Post(UWM_AUDIO_STARTED);
  const auto msgs = rec->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].message, UWM_CAST_ENDED);
}

}  // namespace
}  // namespace tolvane

// The cursor thread's rules with a scripted pointer: when it starts and ends, when it
// sends the shape, and the touch boost of the capture rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys/sync_event.h"
#include "engine/companions/cursor_streamer.h"
#include "engine/cast/resolution_preset.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/support/sent_messages.h"
#include "tests/support/thread_heap_counter.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class ScriptedCursor : public CursorSource {
 public:
  struct State {
    CursorPoll poll;
    CursorImageInfo image;
    uint32_t pixel = 0xFF000000u;
  };
  explicit ScriptedCursor(std::shared_ptr<State> state, std::shared_ptr<std::mutex> m)
      : state_(std::move(state)), mutex_(std::move(m)) {}
  bool Begin() override { return true; }
  void End() override {}
  bool Poll(CursorPoll* out) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    *out = state_->poll;
    return true;
  }
  bool ReadImage(CursorImageInfo* info, uint32_t* pixels, size_t capacity) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    *info = state_->image;
    const size_t n = static_cast<size_t>(info->width) * info->height;
    if (n <= capacity) std::fill(pixels, pixels + n, state_->pixel);
    return true;
  }
  bool RootToWindow(unsigned long, int x, int y, int* wx, int* wy) override {
    *wx = x;
    *wy = y;
    return true;
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<std::mutex> mutex_;
};

class FixedGeometry : public CursorGeometrySource {
 public:
  CursorGeometry Current() override {
    CursorGeometry g;
    g.primaryWidth = 1920;
    g.primaryHeight = 1080;
    return g;
  }
  bool ConsumeRestarted() override { return false; }
};

// A stand-in for the recorder's rate with the engine's preset rule behind restoreRate.
struct Recorder {
  std::atomic<int> fps{20};
  std::atomic<int> preset{0};
  std::atomic<int> forced{0};
  std::atomic<int> restored{0};
};

class CursorStreamerTest : public ::testing::Test {
 protected:
  CursorStreamerTest() {
    session_.castState = CAST_ACTIVE;
    state_->poll = {10, 10, 1};
    state_->image = {48, 48, 0, 0, 1};
  }

  CursorStreamer::Hooks Hooks(std::function<bool(std::chrono::milliseconds)> wait = nullptr) {
    CursorStreamer::Hooks h;
    h.panelOther = sent_.Link("other");
    h.panel = sent_.Link("panel");
    h.dongle = sent_.Link("dongle");
    h.waitCaptureStarted = std::move(wait);
    h.fps = [this] { return recorder_.fps.load(); };
    h.forceFps = [this](int fps) {
      ++recorder_.forced;
      recorder_.fps = fps;
    };
    h.restoreRate = [this] {
      ++recorder_.restored;
      recorder_.fps = PlanResolutionPreset(0, 0, recorder_.preset, 0, recorder_.fps).fps;
    };
    return h;
  }
  std::unique_ptr<CursorStreamer> Make(CursorStreamer::Hooks hooks,
                                       std::chrono::milliseconds capture_wait = 30s) {
    CursorStreamer::Timing t;
    t.captureWait = capture_wait;
    t.boostPoll = 200ms;  // touches come every 20 ms: no quiet pass by accident
    t.settle = 0ms;
    return std::make_unique<CursorStreamer>(FlagsOf(session_),
                                            std::make_unique<ScriptedCursor>(state_, mutex_),
                                            &geometry_, std::move(hooks), t);
  }
  void Script(const std::function<void(ScriptedCursor::State&)>& edit) {
    std::lock_guard<std::mutex> lock(*mutex_);
    edit(*state_);
  }
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  CastSession session_;
  FixedGeometry geometry_;
  Recorder recorder_;
  test::SentMessages sent_;
  std::shared_ptr<ScriptedCursor::State> state_ = std::make_shared<ScriptedCursor::State>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

TEST_F(CursorStreamerTest, CaptureThatNeverStartsEndsTheThreadByTimeOut) {
  auto streamer = Make(Hooks([](std::chrono::milliseconds d) {
                         std::this_thread::sleep_for(d);
                         return false;
                       }),
                       300ms);
  streamer->Start();
  EXPECT_TRUE(WaitUntil([&] { return streamer->finished(); }));
  EXPECT_TRUE(sent_.All().empty());
}

TEST_F(CursorStreamerTest, StopRequestEndsTheWaitForTheCapture) {
  auto streamer = Make(Hooks([](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return false;
  }));
  streamer->Start();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(streamer->finished());
  session_.stopRequest = 1;
  EXPECT_TRUE(WaitUntil([&] { return streamer->finished(); }));
}

TEST_F(CursorStreamerTest, PollingBeginsWhenTheCaptureStarts) {
  SyncEvent started;
  auto streamer = Make(Hooks([&](std::chrono::milliseconds d) { return started.WaitFor(d); }));
  streamer->Start();
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(sent_.All().empty()) << "nothing before the first picture";
  started.Signal();
  EXPECT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 1));
  EXPECT_FALSE(started.WaitFor(0ms)) << "the wait took the signal";
}

TEST_F(CursorStreamerTest, CastEndingEndsThePolling) {
  auto streamer = Make(Hooks([](std::chrono::milliseconds) { return true; }));
  streamer->Start();
  ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 1));
  session_.castState = CAST_IDLE;
  EXPECT_TRUE(WaitUntil([&] { return streamer->finished(); }));
}

TEST_F(CursorStreamerTest, ShapeGoesOutOnlyWhenTheCursorChanges) {
  auto streamer = Make(Hooks());
  streamer->Start();
  ASSERT_TRUE(sent_.WaitFor("dongle", MSG_CURSOR_SHAPE, 1));
  for (int x = 11; x < 20; ++x) {  // moves alone bring positions, no shape
    Script([&](ScriptedCursor::State& s) { s.poll.x = x; });
    ASSERT_TRUE(sent_.WaitFor("other", MSG_CURSOR_POSITION, static_cast<size_t>(x - 10)));
  }
  Script([](ScriptedCursor::State& s) {  // too large: nothing, the old shape stays
    s.poll.serial = 2;
    s.image = {300, 10, 0, 0, 2};
  });
  std::this_thread::sleep_for(100ms);
  Script([](ScriptedCursor::State& s) {
    s.poll.serial = 3;
    s.image = {16, 16, 2, 3, 3};
    s.pixel = 0xFF00FF00u;
  });
  ASSERT_TRUE(sent_.WaitFor("dongle", MSG_CURSOR_SHAPE, 2));
  std::this_thread::sleep_for(100ms);
  streamer->Stop();

  const auto shapes = sent_.Of("panel", MSG_CURSOR_SHAPE);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(sent_.Of("dongle", MSG_CURSOR_SHAPE).size(), 2u);
  EXPECT_EQ(shapes[0].payload.size(), 32u + 48 * 48 * 4);
  ASSERT_EQ(shapes[1].payload.size(), 32u + 16 * 16 * 4);
  EXPECT_EQ(wire::ReadLe32(shapes[1].payload.data() + 4), 2u);
  EXPECT_EQ(wire::ReadLe32(shapes[1].payload.data() + 8), 3u);
  EXPECT_EQ(wire::ReadLe32(shapes[1].payload.data() + 32), 0xFF00FF00u);
  // Positions: "other" channel and dongle, never the plain panel send.
  EXPECT_TRUE(sent_.Of("panel", MSG_CURSOR_POSITION).empty());
  EXPECT_EQ(sent_.Of("dongle", MSG_CURSOR_POSITION).size(), sent_.Of("other", MSG_CURSOR_POSITION).size());
}

struct BoostCase {
  int preset;
  int startFps;
  int forced;    // times the rate was forced to 10
  int restored;  // times the preset's rate was asked back
  int endFps;
};

TEST_F(CursorStreamerTest, TouchBoostHoldsTenAndGivesThePresetRateBack) {
  const BoostCase cases[] = {
      {4, 15, 1, 1, 15},  // presets 1-5 get their own rate back
      {5, 20, 1, 1, 20},
      {0, 25, 1, 1, 10},  // preset 0 has no rate to give back: it stays at 10
      {2, 10, 0, 0, 10},  // already at 10: nothing to force or restore
  };
  for (const BoostCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " at " << c.startFps);
    recorder_.preset = c.preset;
    recorder_.fps = c.startFps;
    recorder_.forced = 0;
    recorder_.restored = 0;
    auto streamer = Make(Hooks());
    streamer->Start();
    session_.touchInjected = 1;
    ASSERT_TRUE(WaitUntil([&] { return session_.touchInjected == 0; })) << "the thread takes the flag";
    // Touches keep coming for a while: the rate stays at 10 throughout.
    for (int i = 0; i < 20; ++i) {
      session_.touchInjected = 1;
      EXPECT_EQ(recorder_.fps, 10);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(WaitUntil([&] { return session_.touchInjected == 0; })) << "the thread takes the flag";
    std::this_thread::sleep_for(300ms);  // quiet passes
    streamer->Stop();
    EXPECT_EQ(recorder_.forced, c.forced);
    EXPECT_EQ(recorder_.restored, c.restored);
    EXPECT_EQ(recorder_.fps, c.endFps);
  }
}

TEST_F(CursorStreamerTest, RestartingStopsThePreviousThread) {
  auto streamer = Make(Hooks());
  streamer->Start();
  ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 1));
  streamer->Start();  // a new cast: a fresh thread sends the shape again
  ASSERT_TRUE(sent_.WaitFor("panel", MSG_CURSOR_SHAPE, 2));
  streamer->Stop();
  EXPECT_TRUE(streamer->finished());
}

TEST_F(CursorStreamerTest, PassesMakeNoHeapAllocation) {
  if (!test::InstallHeapCounter()) GTEST_SKIP() << "needs the sanitizer build";
  const uint64_t own = test::Mine()->allocations;
  delete new std::vector<int>(3);
  ASSERT_GT(test::Mine()->allocations, own) << "the counter sees allocations";
  std::atomic<test::ThreadHeapCounts*> counts{nullptr};
  std::atomic<int> positions{0}, shapes{0};
  CursorStreamer::Hooks h = Hooks();
  h.panelOther = [&](uint16_t, const uint8_t*, size_t) {
    ++positions;
    return 16;
  };
  h.panel = [&](uint16_t, const uint8_t*, size_t len) {
    counts = test::Mine();  // runs on the cursor thread
    ++shapes;
    return static_cast<int>(len);
  };
  h.dongle = [](uint16_t, const uint8_t*, size_t len) { return static_cast<int>(len); };
  auto streamer = Make(std::move(h));
  streamer->Start();
  ASSERT_TRUE(WaitUntil([&] { return counts != nullptr; }));
  std::this_thread::sleep_for(30ms);
  const uint64_t before = counts.load()->allocations;
  // Moves, a new cursor, touches with the rate forced and given back, quiet passes.
  for (int x = 20; x < 40; ++x) {
    Script([&](ScriptedCursor::State& s) { s.poll.x = x; });
    std::this_thread::sleep_for(12ms);
  }
  Script([](ScriptedCursor::State& s) {
    s.poll.serial = 9;
    s.image = {32, 32, 1, 1, 9};
  });
  ASSERT_TRUE(WaitUntil([&] { return shapes == 2; }));
  recorder_.preset = 4;
  session_.touchInjected = 1;
  ASSERT_TRUE(WaitUntil([&] { return recorder_.restored == 1; }));
  std::this_thread::sleep_for(100ms);
  const uint64_t after = counts.load()->allocations;
  streamer->Stop();
  EXPECT_GE(positions, 10);
  EXPECT_EQ(recorder_.forced, 1);
  EXPECT_EQ(after - before, 0u);
}

}  // namespace
}  // namespace tolvane

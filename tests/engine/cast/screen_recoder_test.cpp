// The capture loop over a scripted screen: sizes, result codes, notices and the buffer pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"
#include "engine/base/uwm.h"
#include "tests/support/recording_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A screen and one window, filled with one colour (or a grey that rises with each grab).
// Hooks run inside Grab.
class FakeScreen : public ScreenCapture {
 public:
  // Every accessor takes the mutex because the capture loop calls them on its own thread while
  // tests and hooks change the fields.
  bool PrimaryRect(CaptureRect* rect) override {
    std::lock_guard<std::mutex> guard(mutex);
    *rect = primary;
    return true;
  }
  // A window that is not viewable reports an empty rectangle along with its state, so hidden and
  // gone windows carry no size.
  WindowState WindowClient(unsigned long, CaptureRect* rect) override {
    std::lock_guard<std::mutex> guard(mutex);
    *rect = window_state == WindowState::kViewable ? window : CaptureRect{};
    return window_state;
  }
  // Each begin records the prepared rectangle, counts itself, and marks a change pending, so the
  // first change wait returns at once and the first picture is grabbed.
  bool BeginScreen(const CaptureRect& rect) override {
    std::lock_guard<std::mutex> guard(mutex);
    begun = rect;
    begun_window = 0;
    ++begins;
    changed = true;  // nothing grabbed yet
    return true;
  }
  // A window begin keeps the id so Grab can tell a window capture from a screen capture; its
  // rectangle starts at 0,0 with the window's size.
  bool BeginWindow(unsigned long id, int width, int height) override {
    std::lock_guard<std::mutex> guard(mutex);
    begun = CaptureRect{0, 0, width, height};
    begun_window = id;
    ++begins;
    changed = true;
    return true;
  }
  bool TracksChanges() override { return tracks; }
  // Like the damage watch: changes collapse into one until taken.
  ChangeWait WaitForChange(int timeout_ms) override {
    // A wake wins over a pending change and is cleared on return, leaving the change for the next
    // wait; a change is consumed only when it is returned, and a timeout with neither is quiet.
    std::unique_lock<std::mutex> guard(mutex);
    ++waits;
    const bool seen = change_cv.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                         [this] { return changed || woken; });
    if (woken) {
      woken = false;
      ++wakes;
      return ChangeWait::kWoken;
    }
    if (!seen) return ChangeWait::kQuiet;
    changed = false;
    return ChangeWait::kChanged;
  }
  void WakeWaiter() override {
    // woken is set under the lock before notifying, so a waiter that has not yet reached wait_for
    // still sees it through the predicate.
    std::lock_guard<std::mutex> guard(mutex);
    woken = true;
    change_cv.notify_all();
  }
  void Change() {
    std::lock_guard<std::mutex> guard(mutex);
    changed = true;
    change_cv.notify_all();
  }
  GrabResult Grab(uint8_t* argb, int stride) override {
    // The hook is copied under the lock and called after the lock is released, because the hooks
    // lock the same non-recursive mutex.
    std::function<void(int)> hook;
    int n = 0;
    {
      std::lock_guard<std::mutex> guard(mutex);
      n = ++grabs;
      hook = on_grab;
      // A gone window fails the grab only when a window was begun; a screen capture ignores
      // window_state.
      if (window_state == WindowState::kGone && begun_window != 0) return GrabResult::kGone;
      for (int y = 0; y < begun.height; ++y) {
        uint8_t* row = argb + static_cast<size_t>(y) * stride;
        for (int x = 0; x < begun.width; ++x) {
          row[x * 4] = bgrx[0];
          row[x * 4 + 1] = bgrx[1];
          row[x * 4 + 2] = bgrx[2];
          row[x * 4 + 3] = 255;
        }
      }
      if (shade_by_grab) {
        // The grey rises by 12 per grab, 12 at the first, and stays at 255 from the 22nd on.
        const uint8_t grey = static_cast<uint8_t>(std::min(255, n * 12));
        for (int y = 0; y < begun.height; ++y) {
          std::memset(argb + static_cast<size_t>(y) * stride, grey,
                      static_cast<size_t>(begun.width) * 4);
        }
      }
    }
    if (hook) hook(n);
    return GrabResult::kOk;
  }
  void End() override {}

  std::mutex mutex;
  CaptureRect primary{0, 0, 1920, 1080};
  CaptureRect window{0, 0, 640, 480};
  WindowState window_state = WindowState::kViewable;
  // Bytes are in blue, green, red order, so this is red.
  uint8_t bgrx[3] = {0, 0, 255};  // red
  CaptureRect begun;
  unsigned long begun_window = 0;
  int begins = 0;
  int grabs = 0;
  bool shade_by_grab = false;  // grey level rises with each grab
  std::function<void(int)> on_grab;
  // Change tracking, off unless a test turns it on.
  bool tracks = false;
  // Any number of Change calls collapse into one pending change; waits and wakes count calls for
  // the tests.
  bool changed = false;
  bool woken = false;
  int waits = 0;
  int wakes = 0;
  std::condition_variable change_cv;
};

// The picture size and the Y, U and V samples at the picture's centre.
struct Delivered {
  int width = 0;
  int height = 0;
  uint8_t y = 0, u = 0, v = 0;
};

// The table tests call SetUp again for each case, which replaces the notifier, screen and
// recorder, so each case starts from the first grab.
class ScreenRecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    notifier_ = std::make_shared<test::RecordingNotifier>();
    slot_.Set(notifier_);
    screen_ = std::make_shared<FakeScreen>();
    recorder_ = std::make_unique<ScreenRecoder>(screen_, &slot_);
    recorder_->SetFps(30);
    // Reads the centre of each I420 plane: Y at row height/2, column width/2, and U and V at row
    // height/4, column width/4 of planes rounded up to half size. U follows the luma plane and V
    // follows U; for 802x602 the luma plane is 482804 bytes and each chroma plane is 401x301 =
    // 120701.
    recorder_->SetFrameCallback([this](ScreenRecoder&, const I420Picture& p) {
      std::lock_guard<std::mutex> guard(mutex_);
      const size_t luma = static_cast<size_t>(p.width) * p.height;
      const size_t chroma = static_cast<size_t>((p.width + 1) / 2) * ((p.height + 1) / 2);
      const size_t cy = static_cast<size_t>(p.height / 2) * p.width + p.width / 2;
      const size_t cc = static_cast<size_t>(p.height / 4) * ((p.width + 1) / 2) + p.width / 4;
      delivered_.push_back(Delivered{p.width, p.height, p.data[cy], p.data[luma + cc],
                                     p.data[luma + chroma + cc]});
      // Returning -1 asks the loop to stop once the stop_after_-th picture has arrived; 0 keeps it
      // going.
      return static_cast<int>(delivered_.size()) >= stop_after_ ? -1 : 0;
    });
  }
  void TearDown() override { ResetEngine(); }

  // Engine() state is process-wide and read by the loop, so each test starts and ends with mirror
  // sharing, no window, no extend and no second output.
  static void ResetEngine() {
    Engine().shareType = SHARE_MIRROR;
    Engine().sourceWindow = 0;
    Engine().extendActive = 0;
    Engine().secondOutputState = 0;
  }

  int Run() {
    // A finished loop leaves run at 0, so every run sets it first.
    recorder_->run = 1;
    return recorder_->CaptureLoop();
  }

  std::vector<Delivered> TakeDelivered() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Moving out hands the pictures over and leaves the vector empty for the next run.
    return std::move(delivered_);
  }

  test::RecordingNotifier& notifier() { return *notifier_; }

  std::shared_ptr<test::RecordingNotifier> notifier_;
  NotifierSlot slot_;
  std::shared_ptr<FakeScreen> screen_;
  std::unique_ptr<ScreenRecoder> recorder_;
  std::mutex mutex_;
  std::vector<Delivered> delivered_;
  int stop_after_ = 3;
};

TEST(ScreenRecoderSize, OutputSizeTable) {
  struct Case {
    int cw, ch, conf_w, conf_h, w, h;
  };
  // Each row gives source size, configured size and expected output. For example, 1920x1200 at
  // 1920x1080 gives 1728x1080, 1080/1200 of each side, and 801x601 comes out as 802x602; a zero
  // side gives 0x0.
  const Case cases[] = {
      {3840, 2160, 1920, 1080, 1920, 1080}, {801, 601, 1920, 1080, 802, 602},
      {2560, 1600, 2560, 1440, 2304, 1440}, {1366, 768, 1920, 1080, 1366, 768},
      {1920, 1200, 1920, 1080, 1728, 1080}, {2000, 1200, 1920, 1080, 1800, 1080},
      {5120, 2880, 3840, 2160, 2560, 1440}, {3840, 1080, 1920, 1080, 1920, 540},
      {2600, 1, 1920, 1080, 1920, 2},  // a sliver still gets an encodable size
      {1920, 0, 1920, 1080, 0, 0},    {0, 0, 1920, 1080, 0, 0},
  };
  for (const Case& c : cases) {
    // The outputs start at -1, so a case that leaves them unset shows up in the message.
    int w = -1, h = -1;
    ScreenRecoder::ComputeOutputSize(c.cw, c.ch, c.conf_w, c.conf_h, &w, &h);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h),
              std::to_string(c.w) + "x" + std::to_string(c.h))
        << c.cw << "x" << c.ch << " at " << c.conf_w << "x" << c.conf_h;
  }
}

TEST(ScreenRecoderSize, FpsIsCappedAtThirty) {
  ScreenRecoder recorder(nullptr, nullptr);
  // The default is 20 fps, a 50 ms interval, and the interval is 1000 / fps truncated, 33 at 30.
  // SetFps returns whether the rate changed, so 30 after a capped 45 gives false.
  EXPECT_EQ(recorder.Fps(), 20);
  EXPECT_EQ(recorder.IntervalMs(), 50);
  EXPECT_TRUE(recorder.SetFps(45));
  EXPECT_EQ(recorder.Fps(), 30);
  EXPECT_EQ(recorder.IntervalMs(), 33);
  EXPECT_FALSE(recorder.SetFps(30));
  EXPECT_TRUE(recorder.SetFps(10));
  EXPECT_EQ(recorder.IntervalMs(), 100);
}

TEST_F(ScreenRecoderTest, HugeSourceIsPooledAtItsOwnSize) {
  // A 5120x2880 source with 3840x2160 configured must yield 2560x1440 pictures.
  screen_->primary = CaptureRect{0, 0, 5120, 2880};
  recorder_->SetConfiguredSize(3840, 2160);
  EXPECT_EQ(Run(), CAPTURE_ENDED);  // the callback refused the third picture
  const std::vector<Delivered> got = TakeDelivered();
  ASSERT_EQ(got.size(), 3u);
  for (const Delivered& d : got) {
    EXPECT_EQ(d.width, 2560);
    EXPECT_EQ(d.height, 1440);
    // Red in BT.601 studio range.
    EXPECT_NEAR(d.y, 82, 2);
    EXPECT_NEAR(d.u, 90, 2);
    EXPECT_NEAR(d.v, 240, 2);
  }
  EXPECT_EQ(recorder_->GetOutputWidth(), 2560);
  // capturing is back at 0 once the loop has returned.
  EXPECT_EQ(recorder_->capturing.load(), 0);
}

// An 801x601 window is rounded up to 802x602; the U and V checks read blue's values only if V
// starts after a full 401x301 U plane.
TEST_F(ScreenRecoderTest, OddWindowKeepsChromaPlanesApart) {
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = 77;
  screen_->window = CaptureRect{0, 0, 801, 601};
  screen_->bgrx[0] = 255;  // blue
  screen_->bgrx[2] = 0;
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  // The loop begins the window named by Engine().sourceWindow.
  EXPECT_EQ(screen_->begun_window, 77u);
  const std::vector<Delivered> got = TakeDelivered();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].width, 802);
  EXPECT_EQ(got[0].height, 602);
  EXPECT_NEAR(got[0].y, 41, 2);
  EXPECT_NEAR(got[0].u, 240, 2);
  EXPECT_NEAR(got[0].v, 110, 2);
}

TEST_F(ScreenRecoderTest, ResolutionChangeRestartsAtTheNewSize) {
  stop_after_ = 1000;
  // The primary shrinks on the third grab; the loop must notice, return CAPTURE_SIZE_CHANGED with
  // run cleared and post nothing, and the next run begins at 1366x768.
  screen_->on_grab = [this](int n) {
    if (n == 3) {
      std::lock_guard<std::mutex> guard(screen_->mutex);
      screen_->primary = CaptureRect{0, 0, 1366, 768};
    }
  };
  EXPECT_EQ(Run(), CAPTURE_SIZE_CHANGED);
  EXPECT_EQ(recorder_->run.load(), 0);
  // The hook is cleared and earlier pictures are dropped, so the second run's single picture is
  // counted on its own.
  screen_->on_grab = nullptr;
  stop_after_ = 1;
  TakeDelivered();
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  EXPECT_EQ(screen_->begun.width, 1366);
  const std::vector<Delivered> got = TakeDelivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].width, 1366);
  EXPECT_EQ(got[0].height, 768);
  EXPECT_EQ(notifier().Messages().size(), 0u);
}

TEST_F(ScreenRecoderTest, WindowChangesEndTheRun) {
  struct Case {
    const char* what;
    std::function<void(FakeScreen&)> change;
    int result;
    bool vanished;
  };
  const Case cases[] = {
      {"resized", [](FakeScreen& s) { s.window.width = 500; }, CAPTURE_SIZE_CHANGED, false},
      {"hidden", [](FakeScreen& s) { s.window_state = WindowState::kHidden; },
       CAPTURE_SIZE_CHANGED, false},
      {"another window", [](FakeScreen&) { Engine().sourceWindow = 78; }, CAPTURE_SIZE_CHANGED,
       false},
      {"destroyed", [](FakeScreen& s) { s.window_state = WindowState::kGone; }, CAPTURE_ENDED,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    stop_after_ = 1000;
    Engine().shareType = SHARE_WINDOW;
    Engine().sourceWindow = 77;
    // c is captured by reference, which holds because Run returns within this iteration.
    screen_->on_grab = [&](int n) {
      if (n == 2) {
        std::lock_guard<std::mutex> guard(screen_->mutex);
        c.change(*screen_);
      }
    };
    EXPECT_EQ(Run(), c.result);
    const auto messages = notifier().Messages();
    if (c.vanished) {
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[0].message, UWM_STOP_CASTING);
      EXPECT_EQ(messages[0].wParam, 0u);
      EXPECT_EQ(messages[1].message, WM_COMMAND);
      EXPECT_EQ(messages[1].wParam, kCommandCastWindowGone);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// Whatever the user picks while a run goes on (the screen, a window, another window) ends
// the run at its next pass so that the next one captures the new source; a hidden window
// waiting to show again gives way as well.
TEST_F(ScreenRecoderTest, AnotherSourceChosenEndsTheRun) {
  struct Case {
    const char* what;
    int share_before;
    bool hidden;
    int share_after;
    unsigned long window_after;
  };
  const Case cases[] = {
      {"screen to window", SHARE_MIRROR, false, SHARE_WINDOW, 77},
      {"window to screen", SHARE_WINDOW, false, SHARE_MIRROR, 0},
      {"window to another window", SHARE_WINDOW, false, SHARE_WINDOW, 78},
      {"hidden window to screen", SHARE_WINDOW, true, SHARE_MIRROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    stop_after_ = 1000;
    Engine().shareType = c.share_before;
    Engine().sourceWindow = c.share_before == SHARE_WINDOW ? 77 : 0;
    auto choose = [&c] {
      Engine().sourceWindow = c.window_after;
      Engine().shareType = c.share_after;
    };
    std::future<void> chosen;
    // A window hidden from the start is never grabbed, so the new choice comes from a thread after
    // 100 ms instead of from a grab hook.
    if (c.hidden) {
      screen_->window_state = WindowState::kHidden;
      chosen = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        choose();
      });
    } else {
      screen_->on_grab = [&](int n) {
        if (n == 2) choose();
      };
    }
    EXPECT_EQ(Run(), CAPTURE_SIZE_CHANGED);
    // get waits for the chooser so it cannot write Engine() after the case has ended.
    if (chosen.valid()) chosen.get();
    EXPECT_TRUE(notifier().Messages().empty());
  }
}

TEST_F(ScreenRecoderTest, HiddenWindowPausesUntilShown) {
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = 77;
  screen_->window_state = WindowState::kHidden;
  // While the window is hidden nothing is begun or grabbed; showing it ends the run with
  // SIZE_CHANGED, and the next run begins the window and delivers its three pictures.
  auto shown = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> guard(screen_->mutex);
    screen_->window_state = WindowState::kViewable;
  });
  EXPECT_EQ(Run(), CAPTURE_SIZE_CHANGED);
  shown.get();
  EXPECT_EQ(screen_->begins, 0);  // nothing was prepared, nothing sent
  EXPECT_TRUE(TakeDelivered().empty());
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  EXPECT_EQ(TakeDelivered().size(), 3u);
}

TEST_F(ScreenRecoderTest, HiddenWindowThatIsDestroyedEndsTheCast) {
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = 77;
  screen_->window_state = WindowState::kHidden;
  auto gone = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> guard(screen_->mutex);
    screen_->window_state = WindowState::kGone;
  });
  // A hidden window that is destroyed ends the run with CAPTURE_ENDED and one stop message.
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  gone.get();
  EXPECT_EQ(notifier().Count(UWM_STOP_CASTING), 1u);
}

TEST_F(ScreenRecoderTest, ExtendWithoutMonitorGivesUpQuietly) {
  Engine().extendActive = 1;
  int asked = 0;
  // In extend mode with no monitor found, the loop asks the source twice, takes at least 150 ms in
  // all, then returns CAPTURE_NO_MONITOR without a message or a begin.
  recorder_->SetMonitorSource([&](CaptureRect*) {
    ++asked;
    return false;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), CAPTURE_NO_MONITOR);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);  // it waited for the monitor
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(notifier().Messages().empty());
  EXPECT_EQ(screen_->begins, 0);
}

TEST_F(ScreenRecoderTest, ExtendCapturesTheIdentifiedMonitor) {
  Engine().extendActive = 1;
  Engine().shareType = SHARE_EXTEND;
  // A physical screen right of the primary must not be taken for the virtual one.
  recorder_->SetMonitorSource([](CaptureRect* rect) {
    *rect = CaptureRect{-1280, 200, 1280, 720};
    return true;
  });
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  EXPECT_EQ(screen_->begun.x, -1280);
  EXPECT_EQ(screen_->begun.y, 200);
  EXPECT_EQ(screen_->begun.width, 1280);
  EXPECT_EQ(recorder_->monitorWidth.load(), 1280);
  EXPECT_EQ(recorder_->monitorHeight.load(), 720);
  const std::vector<Delivered> got = TakeDelivered();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].width, 1280);
  EXPECT_EQ(got[0].height, 720);
}

TEST_F(ScreenRecoderTest, ExtendSwitchedAfterSecondOutputRestarts) {
  stop_after_ = 1000;
  Engine().secondOutputState = kSecondOutputDone;
  // With the second output done, extend turning on mid-run ends the run with
  // CAPTURE_EXTEND_CHANGED.
  screen_->on_grab = [](int n) {
    if (n == 2) Engine().extendActive = 1;
  };
  EXPECT_EQ(Run(), CAPTURE_EXTEND_CHANGED);
}

TEST_F(ScreenRecoderTest, PoolKeepsOrderAndDropsWhenFull) {
  screen_->primary = CaptureRect{0, 0, 64, 48};
  screen_->shade_by_grab = true;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> lumas;
  // The first picture's callback blocks for 400 ms. While it does, the loop grabs only until all
  // kFrameBuffers buffers are taken and drops its other passes.
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    lumas.push_back(p.data[static_cast<size_t>(p.height / 2) * p.width + p.width / 2]);
    if (lumas.size() == 1) released.wait();  // a converter that falls behind
    // The grey rises with each grab, so strictly rising centre lumas show that pictures reach the
    // callback in grab order.
    return lumas.size() >= 6 ? -1 : 0;
  });
  int grabs_while_blocked = 0;
  std::thread releaser([&] {
    std::this_thread::sleep_for(400ms);  // a dozen passes at 30 fps
    {
      std::lock_guard<std::mutex> guard(screen_->mutex);
      grabs_while_blocked = screen_->grabs;
    }
    release.set_value();
  });
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  releaser.join();
  // One picture in the converter and two waiting; every other pass was dropped.
  EXPECT_EQ(grabs_while_blocked, ScreenRecoder::kFrameBuffers);
  ASSERT_EQ(lumas.size(), 6u);
  for (size_t i = 1; i < lumas.size(); ++i) EXPECT_GT(lumas[i], lumas[i - 1]) << i;
}

// A source that reports its changes: grabbed on a change, repeated while still.
class ChangeDrivenTest : public ScreenRecoderTest {
 protected:
  void SetUp() override {
    ScreenRecoderTest::SetUp();
    // Change tracking is on, and a small shaded screen gives each grab a distinct luma.
    screen_->tracks = true;
    screen_->primary = CaptureRect{0, 0, 64, 48};
    screen_->shade_by_grab = true;
  }
  int Grabs() {
    std::lock_guard<std::mutex> guard(screen_->mutex);
    return screen_->grabs;
  }
};

TEST_F(ChangeDrivenTest, StillSourceIsGrabbedOnceAndItsPictureRepeated) {
  recorder_->SetRepeatMs(20);
  stop_after_ = 4;
  // With a 20 ms repeat and no changes after the begin, one grab serves all four pictures, each a
  // repeat of the same one.
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  EXPECT_EQ(Grabs(), 1);
  const std::vector<Delivered> got = TakeDelivered();
  ASSERT_EQ(got.size(), 4u);
  for (const Delivered& d : got) EXPECT_EQ(d.y, got[0].y);
}

TEST_F(ChangeDrivenTest, EachChangeIsGrabbedBeforeAnyRepeat) {
  // A repeat comes only after a minute: every picture here is a grab of a change.
  recorder_->SetRepeatMs(60000);
  std::vector<int> lumas;
  // Each callback reports a change, so every picture after the first comes from a new grab with a
  // higher grey, well before the minute-long repeat.
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    lumas.push_back(p.data[static_cast<size_t>(p.height / 2) * p.width + p.width / 2]);
    if (lumas.size() >= 5) return -1;
    screen_->Change();
    return 0;
  });
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  EXPECT_EQ(Grabs(), 5);
  ASSERT_EQ(lumas.size(), 5u);
  for (size_t i = 1; i < lumas.size(); ++i) EXPECT_GT(lumas[i], lumas[i - 1]) << i;
}

TEST_F(ChangeDrivenTest, StopEndsTheWaitForAChange) {
  recorder_->SetRepeatMs(60000);
  std::promise<void> first;
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture&) {
    first.set_value();
    return 0;
  });
  std::future<int> result = std::async(std::launch::async, [this] { return Run(); });
  first.get_future().wait();
  // Wait until the loop waits for the next change, then stop it.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(screen_->mutex);
      // A second wait means the loop is blocked waiting for the change after the first picture;
      // StopRun must end that wait well before the repeat is due.
      if (screen_->waits >= 2) break;
    }
    std::this_thread::yield();
  }
  recorder_->StopRun();
  EXPECT_EQ(result.get(), CAPTURE_ENDED);
  EXPECT_EQ(Grabs(), 1);
}

TEST_F(ChangeDrivenTest, ResolutionChangeOfAStillScreenIsFoundAtTheRepeat) {
  recorder_->SetRepeatMs(20);
  stop_after_ = 1000;
  // The callback shrinks the screen without reporting a change, so the new size is found only when
  // the repeat is due, with no second grab.
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture&) {
    std::lock_guard<std::mutex> guard(screen_->mutex);
    screen_->primary = CaptureRect{0, 0, 32, 24};
    return 0;
  });
  EXPECT_EQ(Run(), CAPTURE_SIZE_CHANGED);
  EXPECT_EQ(Grabs(), 1);
}

TEST_F(ChangeDrivenTest, ChangesWhileTheConverterIsBusyAreNotLost) {
  recorder_->SetRepeatMs(60000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> lumas;
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    lumas.push_back(p.data[static_cast<size_t>(p.height / 2) * p.width + p.width / 2]);
    // The first picture is held while kFrameBuffers - 1 more changes are grabbed one at a time,
    // filling the pool. One more change then comes, and it must wait for a free buffer and be
    // grabbed after the release.
    if (lumas.size() == 1) {
      // Every buffer fills while this picture is held; the last change comes after that.
      for (int i = 0; i < ScreenRecoder::kFrameBuffers - 1; ++i) {
        screen_->Change();
        for (;;) {
          {
            std::lock_guard<std::mutex> guard(screen_->mutex);
            // Waiting for grab i + 2 keeps each change its own grab instead of letting it collapse
            // into the one before.
            if (screen_->grabs >= i + 2) break;
          }
          std::this_thread::yield();
        }
      }
      screen_->Change();
      released.wait();
    }
    return lumas.size() >= static_cast<size_t>(ScreenRecoder::kFrameBuffers + 1) ? -1 : 0;
  });
  std::thread releaser([&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(screen_->mutex);
        // The release comes only after the pool is full, so the final change is certain to find no
        // free buffer.
        if (screen_->grabs >= ScreenRecoder::kFrameBuffers) break;
      }
      std::this_thread::yield();
    }
    release.set_value();
  });
  EXPECT_EQ(Run(), CAPTURE_ENDED);
  releaser.join();
  // The last change waited for a free buffer and was grabbed then: nothing repeated, no
  // picture dropped.
  ASSERT_EQ(lumas.size(), static_cast<size_t>(ScreenRecoder::kFrameBuffers + 1));
  for (size_t i = 1; i < lumas.size(); ++i) EXPECT_GT(lumas[i], lumas[i - 1]) << i;
}

}  // namespace
}  // namespace tolvane

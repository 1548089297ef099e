// Capture from the test X server: the screen through shared memory and XGetImage, a covered
// window through its composite pixmap, and a window destroyed in the middle of a run.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"
#include "engine/base/uwm.h"
#include "platform/x11/screen_source.h"
#include "tests/support/recording_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  uint8_t r, g, b;
};
struct Yuv {
  int y, u, v;
};
// Quadrants of the test pattern and their BT.601 studio-range values.
const Rgb kColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const Yuv kYuv[4] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

unsigned long Pixel(Rgb c) { return (c.r << 16) | (c.g << 8) | c.b; }

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ScreenSourceX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    source_ = std::make_shared<ScreenSource>();
    ASSERT_TRUE(source_->Connected());
    ResetEngine();
  }
  void TearDown() override {
    ResetEngine();
    source_.reset();
    if (display_ != nullptr) {
      for (Window w : windows_) XDestroyWindow(display_, w);
      XCloseDisplay(display_);
    }
  }
  static void ResetEngine() {
    Engine().shareType = SHARE_MIRROR;
    Engine().sourceWindow = 0;
    Engine().extendActive = 0;
  }

  Window MakeWindow(Window parent, CaptureRect r, Rgb colour, bool override_redirect) {
    XSetWindowAttributes a{};
    a.background_pixel = Pixel(colour);
    a.override_redirect = override_redirect ? True : False;
    const Window w = XCreateWindow(display_, parent, r.x, r.y, r.width, r.height, 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(display_, w);
    XSync(display_, False);
    if (parent == DefaultRootWindow(display_)) windows_.push_back(w);
    return w;
  }

  // Four coloured quadrants over the primary monitor.
  void ShowPattern(const CaptureRect& primary) {
    const Window top = MakeWindow(DefaultRootWindow(display_), primary, {0, 0, 0}, true);
    const int hw = primary.width / 2, hh = primary.height / 2;
    for (int q = 0; q < 4; ++q) {
      MakeWindow(top, CaptureRect{(q % 2) * hw, (q / 2) * hh, hw, hh}, kColours[q], false);
    }
    XSync(display_, False);
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  Display* display_ = nullptr;
  std::shared_ptr<ScreenSource> source_;
  std::vector<Window> windows_;
};

TEST_F(ScreenSourceX11, MonitorsComeFromRandr) {
  const std::vector<MonitorInfo> monitors = source_->Monitors();
  ASSERT_FALSE(monitors.empty());
  CaptureRect primary;
  ASSERT_TRUE(source_->PrimaryRect(&primary));
  EXPECT_FALSE(primary.Empty());
  EXPECT_LE(primary.x + primary.width, DisplayWidth(display_, DefaultScreen(display_)));
  CaptureRect rect;
  EXPECT_FALSE(source_->OutputRect("NO-SUCH-OUTPUT", &rect));
  // An output found by name is the rectangle its monitor covers.
  for (const MonitorInfo& m : monitors) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(source_->OutputRect(m.name, &rect));
    EXPECT_EQ(rect.x, m.rect.x);
    EXPECT_EQ(rect.y, m.rect.y);
    EXPECT_EQ(rect.width, m.rect.width);
    EXPECT_EQ(rect.height, m.rect.height);
  }
}

TEST_F(ScreenSourceX11, GrabsThePatternWithAndWithoutSharedMemory) {
  CaptureRect primary;
  ASSERT_TRUE(source_->PrimaryRect(&primary));
  ShowPattern(primary);
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "XShm" : "XGetImage");
    ScreenSource source;
    if (!shm) source.DisableSharedMemory();
    ASSERT_TRUE(source.BeginScreen(primary));
    EXPECT_EQ(source.UsingSharedMemory(), shm);
    std::vector<uint8_t> argb(static_cast<size_t>(primary.width) * primary.height * 4);
    auto at = [&](int q) {
      const int x = (q % 2) * primary.width / 2 + primary.width / 4;
      const int y = (q / 2) * primary.height / 2 + primary.height / 4;
      return argb.data() + (static_cast<size_t>(y) * primary.width + x) * 4;
    };
    EXPECT_TRUE(WaitUntil([&] {
      if (source.Grab(argb.data(), primary.width * 4) != GrabResult::kOk) return false;
      for (int q = 0; q < 4; ++q) {
        const uint8_t* p = at(q);
        if (p[0] != kColours[q].b || p[1] != kColours[q].g || p[2] != kColours[q].r) return false;
      }
      return true;
    }));
    source.End();
  }
}

TEST_F(ScreenSourceX11, RecorderTurnsThePatternIntoI420AtTheOutputSize) {
  CaptureRect primary;
  ASSERT_TRUE(source_->PrimaryRect(&primary));
  ShowPattern(primary);
  XSync(display_, False);
  std::this_thread::sleep_for(200ms);
  ScreenRecoder recorder(source_, nullptr);
  std::vector<std::vector<int>> seen;  // per picture: width, height, then y,u,v per quadrant
  recorder.SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    std::vector<int> s{p.width, p.height};
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2) * p.width / 2 + p.width / 4;
      const int y = (q / 2) * p.height / 2 + p.height / 4;
      const size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
      s.push_back(p.data[static_cast<size_t>(y) * p.width + x]);
      s.push_back(p.data[luma + c]);
      s.push_back(p.data[luma + static_cast<size_t>(cw) * ch + c]);
    }
    seen.push_back(s);
    return seen.size() >= 2 ? -1 : 0;
  });
  recorder.run = 1;
  EXPECT_EQ(recorder.CaptureLoop(), CAPTURE_ENDED);
  int w = 0, h = 0;
  ScreenRecoder::ComputeOutputSize(primary.width, primary.height, 1920, 1080, &w, &h);
  ASSERT_EQ(seen.size(), 2u);
  const std::vector<int>& s = seen.back();
  EXPECT_EQ(s[0], w);
  EXPECT_EQ(s[1], h);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    EXPECT_NEAR(s[2 + q * 3], kYuv[q].y, 3);
    EXPECT_NEAR(s[3 + q * 3], kYuv[q].u, 3);
    EXPECT_NEAR(s[4 + q * 3], kYuv[q].v, 3);
  }
}

// Stops land while the converter reads one of the source's shared pictures: the run must
// not give those pictures back to the X server before the converter is done with them.
TEST_F(ScreenSourceX11, StopsAtRandomOnAMovingScreenNeverPullThePicturesFromTheConverter) {
  CaptureRect primary;
  ASSERT_TRUE(source_->PrimaryRect(&primary));
  const Window cover = MakeWindow(DefaultRootWindow(display_), primary, {0, 0, 0}, true);
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    // A connection of its own: the screen changes all the time, as under a playing video.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    GC gc = XCreateGC(d, cover, 0, nullptr);
    for (unsigned long n = 0; painting; ++n) {
      XSetForeground(d, gc, (n * 0x2F1B37) & 0xFFFFFF);
      XFillRectangle(d, cover, gc, 0, 0, static_cast<unsigned>(primary.width),
                     static_cast<unsigned>(primary.height));
      XSync(d, False);
      std::this_thread::sleep_for(2ms);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
  ScreenRecoder recorder(source_, nullptr);
  recorder.SetConfiguredSize(2560, 1440);
  recorder.SetFps(30);
  std::atomic<int> pictures{0};
  recorder.SetFrameCallback([&](ScreenRecoder&, const I420Picture&) {
    ++pictures;
    return 0;
  });
  std::mt19937 random(35);
  std::uniform_int_distribution<int> delay_ms(20, 80);
  for (int stop = 0; stop < 80; ++stop) {
    recorder.run = 1;
    std::thread cast([&] { recorder.CaptureLoop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    recorder.StopRun();
    cast.join();
  }
  painting = false;
  painter.join();
  EXPECT_GT(pictures.load(), 0);
}

// A managed window of one colour, viewable, under a cover of another colour.
class WindowCapture : public ScreenSourceX11 {
 protected:
  void SetUp() override {
    ScreenSourceX11::SetUp();
    if (IsSkipped()) return;
    window_ = MakeWindow(DefaultRootWindow(display_), CaptureRect{100, 100, 322, 241},
                         kColours[0], false);
    ASSERT_TRUE(WaitUntil([&] { return Viewable(window_); }));
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y,
                          &child);
    origin_ = CaptureRect{x, y, 16, 16};
    MakeWindow(DefaultRootWindow(display_), CaptureRect{x - 20, y - 20, 400, 300}, kColours[2],
               true);
    XSync(display_, False);
    std::this_thread::sleep_for(200ms);
    Engine().shareType = SHARE_WINDOW;
    Engine().sourceWindow = window_;
    notifier_ = std::make_shared<test::RecordingNotifier>();
    slot_.Set(notifier_);
    recorder_ = std::make_unique<ScreenRecoder>(source_, &slot_);
    recorder_->SetFps(30);
  }
  void TearDown() override {
    recorder_.reset();
    ScreenSourceX11::TearDown();
  }

  // Runs the loop on its own thread, as the cast thread would.
  std::future<int> RunAsync() {
    recorder_->run = 1;
    return std::async(std::launch::async, [this] { return recorder_->CaptureLoop(); });
  }

  Window window_ = 0;
  CaptureRect origin_;  // the window's first pixels, in the root
  std::shared_ptr<test::RecordingNotifier> notifier_;
  NotifierSlot slot_;
  std::unique_ptr<ScreenRecoder> recorder_;
};

TEST_F(WindowCapture, CoveredWindowIsCapturedWhole) {
  {
    // What the screen shows there is the cover.
    ScreenSource screen;
    ASSERT_TRUE(screen.BeginScreen(origin_));
    std::vector<uint8_t> argb(16 * 16 * 4);
    ASSERT_EQ(screen.Grab(argb.data(), 16 * 4), GrabResult::kOk);
    EXPECT_EQ(argb[8 * 64 + 32], kColours[2].b);
    EXPECT_EQ(argb[8 * 64 + 34], kColours[2].r);
  }
  std::mutex m;
  std::vector<Yuv> centres;
  int width = 0, height = 0;
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    std::lock_guard<std::mutex> guard(m);
    width = p.width;
    height = p.height;
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    const size_t c = static_cast<size_t>(p.height / 4) * cw + p.width / 4;
    centres.push_back(Yuv{p.data[static_cast<size_t>(p.height / 2) * p.width + p.width / 2],
                          p.data[luma + c], p.data[luma + static_cast<size_t>(cw) * ch + c]});
    return centres.size() >= 3 ? -1 : 0;
  });
  EXPECT_EQ(RunAsync().get(), CAPTURE_ENDED);
  ASSERT_EQ(centres.size(), 3u);
  EXPECT_EQ(width, 322);
  EXPECT_EQ(height, 242);  // odd sides go up to even
  EXPECT_NEAR(centres.back().y, kYuv[0].y, 3);
  EXPECT_NEAR(centres.back().u, kYuv[0].u, 3);
  EXPECT_NEAR(centres.back().v, kYuv[0].v, 3);
}

TEST_F(WindowCapture, DestroyedWindowEndsTheCastAndTheProcessLives) {
  std::promise<void> first;
  std::atomic<int> pictures{0};
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture&) {
    if (++pictures == 2) first.set_value();
    return 0;
  });
  std::future<int> result = RunAsync();
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  windows_.erase(windows_.begin());
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), CAPTURE_ENDED);
  const auto messages = notifier_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, UWM_STOP_CASTING);
  EXPECT_EQ(messages[0].wParam, 0u);
  EXPECT_EQ(messages[1].message, WM_COMMAND);
  EXPECT_EQ(messages[1].wParam, kCommandCastWindowGone);
  // The source still answers after the errors it swallowed.
  CaptureRect primary;
  EXPECT_TRUE(source_->PrimaryRect(&primary));
}

TEST_F(WindowCapture, UnmappedWindowRestartsTheRunThenPauses) {
  std::promise<void> first;
  std::atomic<int> pictures{0};
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture&) {
    if (++pictures == 1) first.set_value();
    return 0;
  });
  std::future<int> result = RunAsync();
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  XUnmapWindow(display_, window_);
  XSync(display_, False);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), CAPTURE_SIZE_CHANGED);
  // The next run waits, sending nothing, until the window shows again.
  pictures = 0;
  std::future<int> paused = RunAsync();
  EXPECT_EQ(paused.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(pictures.load(), 0);
  XMapWindow(display_, window_);
  XSync(display_, False);
  ASSERT_EQ(paused.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(paused.get(), CAPTURE_SIZE_CHANGED);
  EXPECT_EQ(notifier_->Messages().size(), 0u);
}

TEST_F(WindowCapture, DrawingInTheWindowIsReportedOnceAndStopWakesTheWait) {
  ScreenSource source;
  ASSERT_TRUE(source.BeginWindow(window_, 322, 241));
  ASSERT_TRUE(source.TracksChanges());
  EXPECT_EQ(source.WaitForChange(0), ChangeWait::kChanged);  // nothing grabbed yet
  EXPECT_EQ(source.WaitForChange(0), ChangeWait::kQuiet);
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XSetForeground(display_, gc, Pixel(kColours[1]));
  XFillRectangle(display_, window_, gc, 10, 10, 50, 50);
  XFillRectangle(display_, window_, gc, 100, 10, 50, 50);
  XSync(display_, False);
  EXPECT_EQ(source.WaitForChange(10000), ChangeWait::kChanged);
  EXPECT_EQ(source.WaitForChange(0), ChangeWait::kQuiet);  // both fills were one change
  XFreeGC(display_, gc);
  auto waiting = std::async(std::launch::async, [&] { return source.WaitForChange(60000); });
  source.WakeWaiter();
  EXPECT_EQ(waiting.get(), ChangeWait::kWoken);
  source.End();
  EXPECT_FALSE(source.TracksChanges());
}

TEST_F(WindowCapture, StillWindowKeepsGoingOutAndAChangeFollows) {
  recorder_->SetRepeatMs(50);
  std::mutex m;
  std::vector<int> reds;  // the V level at the window's centre, one per picture
  std::promise<void> three;
  recorder_->SetFrameCallback([&](ScreenRecoder&, const I420Picture& p) {
    std::lock_guard<std::mutex> guard(m);
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    const size_t c = static_cast<size_t>(p.height / 4) * cw + p.width / 4;
    reds.push_back(p.data[luma + static_cast<size_t>(cw) * ch + c]);
    if (reds.size() == 3) three.set_value();
    return reds.size() >= 5 && reds.back() < 128 ? -1 : 0;
  });
  std::future<int> result = RunAsync();
  ASSERT_EQ(three.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard<std::mutex> guard(m);
    // A still window still goes out (repeated), unchanged.
    for (int v : reds) EXPECT_NEAR(v, kYuv[0].v, 3);
  }
  XSetWindowBackground(display_, window_, Pixel(kColours[1]));
  XClearWindow(display_, window_);
  XSync(display_, False);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), CAPTURE_ENDED);
  std::lock_guard<std::mutex> guard(m);
  EXPECT_NEAR(reds.back(), kYuv[1].v, 3);
}

}  // namespace
}  // namespace tolvane

// Grabs from the X server named by $DISPLAY (scripts/bench's private 1920x1080 Xvfb), alone,
// with the conversion, and with conversion and encoding. Every size fits that screen: a
// grab larger than the screen only measures the failure.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <cstring>
#include <vector>

#include "engine/media/h264_encoder.h"
#include "engine/media/scale_i420.h"
#include "engine/cast/screen_recoder.h"
#include "platform/sys/thread_start.h"
#include "platform/x11/screen_source.h"
#include "tests/support/desktop_pattern.h"

namespace {

bool Prepare(benchmark::State& state, tolvane::ScreenSource& source, int width, int height) {
  if (!source.Connected()) {
    state.SkipWithError("no X display");
    return false;
  }
  if (state.range(2) == 0) source.DisableSharedMemory();
  if (!source.BeginScreen(tolvane::CaptureRect{0, 0, width, height})) {
    state.SkipWithError("cannot grab that size");
    return false;
  }
  return true;
}

void BM_Grab(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  tolvane::ScreenSource source;
  if (!Prepare(state, source, width, height)) return;
  std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
  for (auto _ : state) {
    if (source.Grab(argb.data(), width * 4) != tolvane::GrabResult::kOk) {
      state.SkipWithError("grab failed");
      break;
    }
    benchmark::DoNotOptimize(argb.data());
  }
  state.SetLabel(state.range(2) ? "XShm, per picture" : "XGetImage, per picture");
}
BENCHMARK(BM_Grab)
    ->Args({1920, 1080, 1})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);

// Grab and convert to the output size, what the two capture threads do per picture.
void BM_GrabConvert(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  tolvane::ScreenSource source;
  if (!Prepare(state, source, width, height)) return;
  int ow = 0, oh = 0;
  tolvane::ScreenRecoder::ComputeOutputSize(width, height, 2560, 1440, &ow, &oh);
  std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t> scratch(tolvane::I420Size(width, height));
  std::vector<uint8_t> out(tolvane::I420Size(ow, oh));
  for (auto _ : state) {
    source.Grab(argb.data(), width * 4);
    tolvane::ConvertArgbToI420Scaled(argb.data(), width, height, scratch.data(), out.data(), ow,
                                     oh);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("XShm + I420, per picture");
}
BENCHMARK(BM_GrabConvert)->Args({1920, 1080, 1})->Args({1280, 720, 1})->Unit(benchmark::kMillisecond);

// Grab, convert and encode a moving desktop drawn on the screen between pictures (the
// drawing is not timed). One thread does all three here; the recorder spreads them over
// the cast thread, the converter and x264's four.
void BM_GrabConvertEncode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  tolvane::ScreenSource source;
  if (!Prepare(state, source, width, height)) return;
  Display* display = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(display);
  const Window root = DefaultRootWindow(display);
  const GC gc = XCreateGC(display, root, 0, nullptr);
  std::vector<uint8_t> pattern;
  std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t> scratch(tolvane::I420Size(width, height));
  std::vector<uint8_t> out(tolvane::I420Size(width, height));
  tolvane::H264Encoder encoder;
  encoder.Init(width, height, 30);
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tolvane::test::DrawDesktopArgb(&pattern, width, height, frame++);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pattern.data()), width, height, 32, 0);
    XPutImage(display, root, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display, False);
    state.ResumeTiming();
    source.Grab(argb.data(), width * 4);
    tolvane::ConvertArgbToI420Scaled(argb.data(), width, height, scratch.data(), out.data(),
                                     width, height);
    uint32_t length = 0;
    benchmark::DoNotOptimize(encoder.Encode(out.data(), &length));
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  state.SetLabel("per picture");
}
BENCHMARK(BM_GrabConvertEncode)->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);

// The primary screen cut down to the top-left corner of the bench's X screen.
class Corner : public tolvane::ScreenCapture {
 public:
  Corner(int width, int height) : rect_{0, 0, width, height} {}
  bool Connected() const { return inner_.Connected(); }
  bool PrimaryRect(tolvane::CaptureRect* rect) override {
    *rect = rect_;
    return true;
  }
  tolvane::WindowState WindowClient(unsigned long w, tolvane::CaptureRect* rect) override {
    return inner_.WindowClient(w, rect);
  }
  bool BeginScreen(const tolvane::CaptureRect& rect) override { return inner_.BeginScreen(rect); }
  bool BeginWindow(unsigned long w, int width, int height) override {
    return inner_.BeginWindow(w, width, height);
  }
  tolvane::GrabResult Grab(uint8_t* argb, int stride) override {
    return inner_.Grab(argb, stride);
  }
  void End() override { inner_.End(); }

 private:
  tolvane::ScreenSource inner_;
  tolvane::CaptureRect rect_;
};

// The recorder itself at 30 fps for three seconds, encoding every picture in its callback,
// while the screen scrolls (the server copies a pixmap, so drawing costs the client little).
// Reports the pictures per second that reached the encoder.
void BM_RecorderPipeline(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  auto corner = std::make_shared<Corner>(width, height);
  Display* display = XOpenDisplay(nullptr);
  if (!corner->Connected() || display == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  const int screen = DefaultScreen(display);
  const Window root = DefaultRootWindow(display);
  const GC gc = XCreateGC(display, root, 0, nullptr);
  std::vector<uint8_t> pattern;
  tolvane::test::DrawDesktopArgb(&pattern, width * 2, height, 0);
  const Pixmap pixmap = XCreatePixmap(display, root, width * 2, height, 24);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pattern.data()), width * 2, height, 32, 0);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width * 2, height);
  image->data = nullptr;
  XDestroyImage(image);
  XSync(display, False);

  for (auto _ : state) {
    tolvane::ScreenRecoder recorder(corner, nullptr);
    recorder.SetConfiguredSize(2560, 1440);
    recorder.SetFps(30);
    tolvane::H264Encoder encoder;
    encoder.Init(width, height, 30);
    std::atomic<int> pictures{0};
    recorder.SetFrameCallback([&](tolvane::ScreenRecoder&, const tolvane::I420Picture& p) {
      uint32_t length = 0;
      encoder.Encode(p.data, &length);
      ++pictures;
      return 0;
    });
    std::atomic<bool> drawing{true};
    std::thread scroller;
    std::thread loop;
    const bool started = tolvane::StartThread(scroller, [&] {
      for (int i = 0; drawing; ++i) {
        XCopyArea(display, pixmap, root, gc, (i * 16) % width, 0, width, height, 0, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    }, "bench scroller");
    recorder.run = 1;
    if (!started || !tolvane::StartThread(loop, [&] { recorder.CaptureLoop(); }, "bench capture")) {
      drawing = false;
      if (scroller.joinable()) scroller.join();
      state.SkipWithError("no thread");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int before = pictures.load();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int after = pictures.load();
    recorder.StopRun();
    loop.join();
    drawing = false;
    scroller.join();
    state.counters["pictures/s"] = benchmark::Counter((after - before) / 3.0);
  }
  XFreePixmap(display, pixmap);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  state.SetLabel("capture + convert + encode, 30 fps asked");
}
BENCHMARK(BM_RecorderPipeline)->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

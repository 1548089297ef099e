// Reverse projection through the viewer window: the panel's 1080p stream decoded, handed
// to the window and drawn by SDL, as fast as it goes. The window takes the newest picture
// on each pass, so a display slower than the decoder draws fewer pictures than were
// decoded: pictures/s counts those drawn, decoded/s those handed over.
//
// Needs an X server in $DISPLAY (scripts/bench starts one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/media/h264_decoder.h"
#include "engine/reverse/yuv_player.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

// Hands every picture on to the viewer and counts them.
class CountingForward : public ImageDisplay {
 public:
  explicit CountingForward(ImageDisplay& next) : next_(next) {}
  int ShowFrame(int reserved, const uint8_t* picture, int width, int height, int size) override {
    const int result = next_.ShowFrame(reserved, picture, width, height, size);
    std::lock_guard<std::mutex> lock(m_);
    ++shown_;
    cv_.notify_all();
    return result;
  }
  int GetWidth() override { return next_.GetWidth(); }
  int GetHeight() override { return next_.GetHeight(); }
  int ShowBlank() override { return 0; }
  // The count handed over once n arrived or nothing came for a second.
  long WaitFor(long n) {
    std::unique_lock<std::mutex> lock(m_);
    long seen = -1;
    while (shown_ < n && seen != shown_) {
      seen = shown_;
      cv_.wait_for(lock, std::chrono::seconds(1), [&] { return shown_ >= n; });
    }
    return shown_;
  }

 private:
  ImageDisplay& next_;
  std::mutex m_;
  std::condition_variable cv_;
  long shown_ = 0;
};

const std::vector<std::vector<uint8_t>>& Stream() {
  static const auto units = test::EncodeMovingPictures(1920, 1080, 100);
  return units;
}

long PictureUnits() {
  long n = 0;
  for (const auto& u : Stream()) n += (test::NalType(u) == 1 || test::NalType(u) == 5);
  return n;
}

void BM_DecodeAndShow1080p(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X server");
    return;
  }
  const auto& units = Stream();
  ViewerHooks hooks;
  hooks.primaryScreen = [] { return PictureSize{1920, 1080}; };
  hooks.screenDpi = [] { return 96; };
  YUVPlayer player(1920, 1080, hooks);
  player.Wake();
  for (int i = 0; i < 500 && !player.LoopRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!player.LoopRunning()) {
    state.SkipWithError("the viewer window did not open");
    return;
  }
  long shown = 0;
  long decoded = 0;
  for (auto _ : state) {
    CountingForward sink(player);
    const long before = player.PicturesShown();
    {
      H264Decoder d(&sink, PictureSize{1920, 1080});
      for (const auto& u : units) d.PushData(u.data(), u.size());
      decoded += sink.WaitFor(PictureUnits());
      d.Stop();
    }
    // The last picture handed over is drawn on the next pass.
    for (int i = 0; i < 20 && player.PicturesShown() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    shown += player.PicturesShown() - before;
  }
  state.counters["pictures/s"] =
      benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
  state.counters["decoded/s"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndShow1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace tolvane

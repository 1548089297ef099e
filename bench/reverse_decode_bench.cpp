// Reverse projection: how fast the panel's 1080p stream is decoded and scaled to the viewer,
// and how long one picture takes from push to the sink.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/media/h264_decoder.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

class CountingSink : public ImageDisplay {
 public:
  int ShowFrame(int, const uint8_t*, int, int, int) override {
    std::lock_guard<std::mutex> lock(m_);
    ++shown_;
    cv_.notify_all();
    return 0;
  }
  int GetWidth() override { return 1920; }
  int GetHeight() override { return 1080; }
  int ShowBlank() override { return 0; }
  // The count shown once n arrived or nothing came for a second (a piece may be held back).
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
  std::mutex m_;
  std::condition_variable cv_;
  long shown_ = 0;
};

const std::vector<std::vector<uint8_t>>& Stream() {
  // Fewer pictures than the decoder queue holds: pushed all at once they must not be dropped.
  static const auto units = test::EncodeMovingPictures(1920, 1080, 100);
  return units;
}

long PictureUnits() {
  long n = 0;
  for (const auto& u : Stream()) n += (test::NalType(u) == 1 || test::NalType(u) == 5);
  return n;
}

void BM_DecodeAndScale1080p(benchmark::State& state) {
  const auto& units = Stream();
  const long pictures = PictureUnits();
  long shown = 0;
  for (auto _ : state) {
    CountingSink sink;
    H264Decoder d(&sink, PictureSize{1440, 810});
    for (const auto& u : units) d.PushData(u.data(), u.size());
    shown += sink.WaitFor(pictures);
    d.Stop();
  }
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndScale1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// One picture at a time: the time from the push to the sink is the pipeline's added latency.
void BM_PushToSinkLatency1080p(benchmark::State& state) {
  const auto& units = Stream();
  CountingSink sink;
  H264Decoder d(&sink, PictureSize{1440, 810});
  size_t next = 0;
  long shown = 0;
  for (auto _ : state) {
    if (next >= units.size() || shown > sink.WaitFor(shown)) {
      state.PauseTiming();
      d.Stop();
      state.SkipWithError("stream exhausted");
      break;
    }
    // Push up to and including the next slice (parameter sets ride along).
    while (next < units.size()) {
      const auto& u = units[next++];
      d.PushData(u.data(), u.size());
      if (test::NalType(u) == 1 || test::NalType(u) == 5) break;
    }
    shown = sink.WaitFor(shown + 1);
  }
  d.Stop();
}
BENCHMARK(BM_PushToSinkLatency1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
}  // namespace tolvane
namespace tolvane {
namespace {
void BM_DecodeOnly1080p(benchmark::State& state) {
  const auto& units = Stream();
  const long pictures = PictureUnits();
  size_t bytes = 0;
  for (const auto& u : units) bytes += u.size();
  long shown = 0;
  for (auto _ : state) {
    CountingSink sink;
    H264Decoder d(&sink);
    for (const auto& u : units) d.PushData(u.data(), u.size());
    shown += sink.WaitFor(pictures);
    d.Stop();
  }
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
  state.counters["stream_kbit_at_30fps"] = static_cast<double>(bytes) * 8 / 1000 / (pictures / 30.0);
}
BENCHMARK(BM_DecodeOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
}  // namespace
}  // namespace tolvane

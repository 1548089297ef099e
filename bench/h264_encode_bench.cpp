// x264 with the cast's parameters over a moving desktop-like picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/media/h264_encoder.h"
#include "engine/media/scale_i420.h"
#include "tests/support/desktop_pattern.h"

namespace {

constexpr int kPictures = 16;

std::vector<std::vector<uint8_t>> DesktopPictures(int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> argb;
  for (int i = 0; i < kPictures; ++i) {
    tolvane::test::DrawDesktopArgb(&argb, width, height, i);
    pictures.emplace_back(tolvane::I420Size(width, height));
    tolvane::ConvertArgbToI420Scaled(argb.data(), width, height, nullptr,
                                     pictures.back().data(), width, height);
  }
  return pictures;
}

void BM_H264Encode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const auto pictures = DesktopPictures(width, height);
  tolvane::H264Encoder encoder;
  if (encoder.Init(width, height, 30) != 0) {
    state.SkipWithError("encoder did not open");
    return;
  }
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    uint32_t length = 0;
    benchmark::DoNotOptimize(encoder.Encode(pictures[i++ % kPictures].data(), &length));
    bytes += length;
  }
  state.counters["bytes/picture"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  state.SetLabel("per picture, 30 fps parameters");
}
BENCHMARK(BM_H264Encode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

}  // namespace

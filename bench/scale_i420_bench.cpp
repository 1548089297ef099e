// ARGB to I420 with the box scale, as the converter thread does per picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/media/scale_i420.h"
#include "tests/support/desktop_pattern.h"

namespace {

void BM_ArgbToI420Scaled(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  std::vector<uint8_t> argb;
  tolvane::test::DrawDesktopArgb(&argb, sw, sh, 0);
  std::vector<uint8_t> scratch(tolvane::I420Size(sw, sh));
  std::vector<uint8_t> out(tolvane::I420Size(dw, dh));
  for (auto _ : state) {
    tolvane::ConvertArgbToI420Scaled(argb.data(), sw, sh, scratch.data(), out.data(), dw, dh);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("per picture");
}
BENCHMARK(BM_ArgbToI420Scaled)
    ->Args({2560, 1440, 1920, 1080})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({3840, 2160, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace

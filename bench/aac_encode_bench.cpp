// The audio hot path: FAAC encode speed, and the time from one captured packet that
// completes an encoder block to its ADTS frame reaching the send function.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/media/aac_encoder.h"
#include "engine/companions/audio_frame_encoder.h"

namespace {

using tolvane::AacEncoder;
using tolvane::AudioFrameEncoder;

// Tone plus noise: harder for the encoder than a pure tone, like real program sound.
std::vector<uint8_t> TestPcm(uint32_t rate, uint8_t channels, double seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.05);
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<uint8_t> pcm(frames * channels * 2);
  for (size_t f = 0; f < frames; ++f) {
    const double v = 0.4 * std::sin(2 * M_PI * 440.0 * f / rate) + noise(rng);
    const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    for (uint8_t c = 0; c < channels; ++c) {
      pcm[(f * channels + c) * 2] = static_cast<uint8_t>(s);
      pcm[(f * channels + c) * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
  }
  return pcm;
}

// One second of 48 kHz stereo per iteration; "x_realtime" is seconds of sound per second.
void BM_FaacEncode48kStereo(benchmark::State& state) {
  const auto pcm = TestPcm(48000, 2, 1.0);
  AacEncoder enc;
  if (!enc.Open(48000, 2)) {
    state.SkipWithError("FAAC refused 48 kHz stereo");
    return;
  }
  const size_t block = enc.BytesPerEncode();
  size_t bytesOut = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos + block <= pcm.size(); pos += block) {
      const int n = enc.Encode(pcm.data() + pos);
      if (n > 0) bytesOut += static_cast<size_t>(n);
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbit_per_s"] = benchmark::Counter(
      static_cast<double>(bytesOut) * 8 / 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FaacEncode48kStereo)->Unit(benchmark::kMillisecond);

// One 10 ms capture packet that completes an encoder block, to its frame at the send
// function (the server adds its own fragment time, 10 ms, before the packet arrives).
void BM_CaptureToSendDelay(benchmark::State& state) {
  const auto pcm = TestPcm(48000, 2, 2.0);
  const tolvane::audio::PcmFormat format{48000, 2};
  const size_t packet = 480 * format.BytesPerFrame();
  std::chrono::steady_clock::time_point sentAt;
  size_t frames = 0;
  AudioFrameEncoder encoder([&](uint16_t, const uint8_t*, size_t) {
    sentAt = std::chrono::steady_clock::now();
    ++frames;
    return 0;
  });
  size_t pos = 0;
  double totalSeconds = 0;
  for (auto _ : state) {
    // Feed packets until one of them yields a frame; time only that packet.
    for (;;) {
      if (pos + packet > pcm.size()) pos = 0;
      const size_t before = frames;
      const auto start = std::chrono::steady_clock::now();
      encoder.Push(format, pcm.data() + pos, packet);
      pos += packet;
      if (frames != before) {
        totalSeconds += std::chrono::duration<double>(sentAt - start).count();
        break;
      }
    }
  }
  state.counters["delay_us"] =
      benchmark::Counter(totalSeconds * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CaptureToSendDelay);

}  // namespace

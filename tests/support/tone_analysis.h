#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::test {

// 16-bit little-endian samples of a raw recording, channel 0 of `channels`.
inline std::vector<int16_t> ReadRawChannel(const std::string& path, int channels) {
  std::vector<int16_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::vector<int16_t> frame(static_cast<size_t>(channels));
  while (std::fread(frame.data(), sizeof(int16_t), frame.size(), f) == frame.size()) {
    out.push_back(frame[0]);
  }
  std::fclose(f);
  return out;
}

struct ToneEstimate {
  double hz = 0;
  double rms = 0;
  size_t loudSamples = 0;
};

// Frequency from the zero crossings of the loud stretch (first to last sample above
// `threshold`), and its level.
inline ToneEstimate EstimateTone(const std::vector<int16_t>& samples, int rate,
                                 int threshold = 2000) {
  ToneEstimate e;
  size_t first = samples.size(), last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      if (first == samples.size()) first = i;
      last = i;
    }
  }
  if (first >= last) return e;
  size_t crossings = 0;
  double energy = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    energy += static_cast<double>(samples[i]) * samples[i];
  }
  e.loudSamples = last - first;
  // Stretches of silence inside the tone (a playback underrun on a loaded machine) hold no
  // crossings; leave them out of the time the crossings are counted over. Within a tone the
  // quiet run around each crossing is a few samples, far below 2 ms.
  const size_t gap = static_cast<size_t>(rate / 500);
  size_t silent = 0, run = 0;
  for (size_t i = first; i <= last + 1; ++i) {
    if (i <= last && std::abs(samples[i]) <= threshold) {
      ++run;
      continue;
    }
    if (run >= gap) silent += run;
    run = 0;
  }
  const size_t voiced = e.loudSamples > silent ? e.loudSamples - silent : 0;
  if (voiced > 0) e.hz = crossings / 2.0 / (static_cast<double>(voiced) / rate);
  e.rms = std::sqrt(energy / e.loudSamples);
  return e;
}

}  // namespace tolvane::test

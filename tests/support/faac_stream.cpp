#include "tests/support/faac_stream.h"

#include <faac.h>

#include <cmath>

namespace tolvane::test {

std::vector<std::vector<uint8_t>> EncodeSineAdts(int sampleRate, int channels, double frequency,
                                                 double seconds, double amplitude,
                                                 double secondFrequency) {
  std::vector<std::vector<uint8_t>> frames;
  unsigned long inputSamples = 0;
  unsigned long maxOut = 0;
  faacEncHandle enc = faacEncOpen(static_cast<unsigned long>(sampleRate),
                                  static_cast<unsigned>(channels), &inputSamples, &maxOut);
  if (enc == nullptr) return frames;
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(enc);
  cfg->aacObjectType = LOW;
  cfg->mpegVersion = MPEG4;
  cfg->outputFormat = 1;  // ADTS
  cfg->inputFormat = FAAC_INPUT_16BIT;
  cfg->bitRate = 64000;
  cfg->useTns = 0;
  faacEncSetConfiguration(enc, cfg);

  const long total = static_cast<long>(seconds * sampleRate) * channels;
  std::vector<int16_t> in(inputSamples);  // 16-bit input is read as shorts
  std::vector<unsigned char> out(maxOut);
  long t = 0;
  auto emit = [&](int n) {
    if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
  };
  while (t < total) {
    for (unsigned long i = 0; i < inputSamples; ++i, ++t) {
      const long frame = t / channels;
      const double f = (t % channels == 1 && secondFrequency > 0) ? secondFrequency : frequency;
      const double s = amplitude * 32767.0 * std::sin(2 * M_PI * f * frame / sampleRate);
      in[i] = t < total ? static_cast<int16_t>(s) : 0;
    }
    emit(faacEncEncode(enc, reinterpret_cast<int32_t*>(in.data()), static_cast<unsigned>(inputSamples), out.data(),
                       static_cast<unsigned>(maxOut)));
  }
  for (int guard = 0; guard < 16; ++guard) {
    const int n = faacEncEncode(enc, nullptr, 0, out.data(), static_cast<unsigned>(maxOut));
    if (n <= 0) break;
    emit(n);
  }
  faacEncClose(enc);
  return frames;
}

double DominantFrequency(const std::vector<int16_t>& mono, int sampleRate) {
  double best = 0;
  double bestPower = -1;
  for (double f = 100; f <= 8000; f += 10) {
    // Goertzel at f.
    const double coeff = 2 * std::cos(2 * M_PI * f / sampleRate);
    double s1 = 0;
    double s2 = 0;
    for (int16_t x : mono) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

double Rms(const std::vector<int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  return std::sqrt(sum / samples.size());
}

}  // namespace tolvane::test

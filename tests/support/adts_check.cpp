#include "tests/support/adts_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace tolvane::test {
namespace {

std::string RunAndRead(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

DecodedAudio DecodeAdts(const std::vector<uint8_t>& adts) {
  DecodedAudio d;
  char dir[] = "/tmp/tolvane-adts.XXXXXX";
  if (!mkdtemp(dir)) return d;
  const std::string file = std::string(dir) + "/audio.aac";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(adts.data()), static_cast<std::streamsize>(adts.size()));
  }
  const std::string info = RunAndRead(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,profile "
      "-of default=nw=1 " + file);
  d.rate = static_cast<uint32_t>(std::atoi(Field(info, "sample_rate").c_str()));
  d.channels = static_cast<uint32_t>(std::atoi(Field(info, "channels").c_str()));
  d.profile = Field(info, "profile");
  const std::string pcm =
      RunAndRead("ffmpeg -v error -f aac -i " + file + " -f s16le -ac 1 -");
  d.mono.resize(pcm.size() / 2);
  for (size_t i = 0; i < d.mono.size(); ++i) {
    d.mono[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                     static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
  }
  std::remove(file.c_str());
  rmdir(dir);
  d.ok = d.rate > 0 && !d.mono.empty();
  return d;
}

double EstimateToneHz(const std::vector<int16_t>& mono, uint32_t rate) {
  if (rate == 0) return 0;
  // Rising crossings with a hysteresis, so codec noise near zero never counts.
  const int threshold = 2000;
  std::vector<size_t> rises;
  bool low = false;
  for (size_t i = 0; i < mono.size(); ++i) {
    if (mono[i] < -threshold) low = true;
    if (low && mono[i] > threshold) {
      low = false;
      rises.push_back(i);
    }
  }
  if (rises.size() < 20) return 0;
  std::vector<size_t> periods;
  for (size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  std::vector<size_t> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  // The mean of the regular cycles: gaps and glitches (a stream moved between sinks, the
  // start and end of the sound) give odd periods and are left out.
  double sum = 0;
  size_t n = 0;
  for (size_t p : periods) {
    if (p > 0.9 * median && p < 1.1 * median) {
      sum += static_cast<double>(p);
      ++n;
    }
  }
  if (n < periods.size() / 2) return 0;  // no steady tone
  return static_cast<double>(rate) * static_cast<double>(n) / sum;
}

std::vector<uint8_t> SinePcm(double hz, uint32_t rate, uint8_t channels, size_t frames,
                             double amplitude, size_t startFrame) {
  std::vector<uint8_t> out(frames * channels * 2);
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f + startFrame) / rate;
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * t)));
    for (uint8_t c = 0; c < channels; ++c) {
      const size_t i = (f * channels + c) * 2;
      out[i] = static_cast<uint8_t>(v);
      out[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
  }
  return out;
}

}  // namespace tolvane::test

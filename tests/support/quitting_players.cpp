#include "tests/support/quitting_players.h"

#include <pulse/simple.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/adts_check.h"

namespace tolvane::test {
namespace {

// `pcm` (16-bit) in `format`, four bytes a sample: floats or 32-bit integers.
std::vector<uint8_t> Widened(const std::vector<uint8_t>& pcm, pa_sample_format_t format) {
  std::vector<uint8_t> out(pcm.size() * 2);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sample = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    const float asFloat = static_cast<float>(sample) / 32768.0f;
    const int32_t asInt = static_cast<int32_t>(sample) * 65536;
    // Little-endian host, as the server's.
    std::memcpy(&out[i * 2], format == PA_SAMPLE_FLOAT32LE ? static_cast<const void*>(&asFloat)
                                                          : static_cast<const void*>(&asInt),
                4);
  }
  return out;
}

bool PlayAndQuit(const std::string& sink, unsigned seed, bool int32Too) {
  const pa_sample_format_t formats[] = {PA_SAMPLE_S16LE, PA_SAMPLE_FLOAT32LE, PA_SAMPLE_S32LE};
  const pa_sample_format_t format = formats[seed % (int32Too ? 3 : 2)];
  const pa_sample_spec spec{format, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(40000, &spec));  // keeps the pace
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "tolvane-test", PA_STREAM_PLAYBACK, sink.c_str(),
                               "short player", &spec, nullptr, &attr, &error);
  if (!s) return false;
  const size_t frames = 480 * (2 + seed % 5);
  for (size_t at = 0; at < frames; at += 480) {
    auto pcm = SinePcm(440.0, 48000, 2, 480, 0.3, at);
    if (format != PA_SAMPLE_S16LE) pcm = Widened(pcm, format);
    if (pa_simple_write(s, pcm.data(), pcm.size(), &error) < 0) break;
  }
  pa_simple_free(s);
  return true;
}

}  // namespace

bool PlayersQuitMidSound(const std::string& sink, int rounds, int each, bool int32Too) {
  std::atomic<bool> refused{false};
  for (int round = 0; round < rounds && !refused; ++round) {
    std::vector<std::thread> players;
    for (int p = 0; p < each; ++p) {
      players.emplace_back([&, seed = static_cast<unsigned>(round * 7919 + p * 104729)] {
        if (!PlayAndQuit(sink, seed, int32Too)) refused = true;
      });
    }
    for (std::thread& player : players) player.join();
  }
  return !refused;
}

}  // namespace tolvane::test

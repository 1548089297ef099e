#include "tests/support/tone_player.h"

#include <pulse/simple.h>

#include <chrono>

#include "tests/support/adts_check.h"

namespace tolvane::test {

TonePlayer::TonePlayer(std::string streamName, const char* sink, double hz, double amplitude)
    : name_(std::move(streamName)),
      sink_(sink ? sink : ""),
      hasSink_(sink != nullptr),
      hz_(hz),
      amplitude_(amplitude) {
  thread_ = std::thread([this] { Play(); });
  while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TonePlayer::~TonePlayer() {
  stop_ = true;
  thread_.join();
}

void TonePlayer::Play() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = 48000 * 4 / 25;  // 40 ms
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "tolvane-test", PA_STREAM_PLAYBACK,
                               hasSink_ ? sink_.c_str() : nullptr, name_.c_str(), &spec, nullptr,
                               &attr, &error);
  ok_ = s != nullptr;
  ready_ = true;
  if (!s) return;
  size_t at = 0;
  while (!stop_) {
    const auto pcm = SinePcm(hz_, 48000, 2, 480, amplitude_, at);  // 10 ms
    at += 480;
    if (pa_simple_write(s, pcm.data(), pcm.size(), &error) < 0) break;
  }
  pa_simple_free(s);
}

}  // namespace tolvane::test

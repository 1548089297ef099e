// When the sound of a cast starts: the time from StartCasting to the panel's first picture
// and to its first sound, and how much of the sound played from then on the panel got.
// A 440 Hz tone plays on the default sink through the whole cast.
//
// Needs an X server ($DISPLAY), a PulseAudio server with a default sink and loopback
// sockets: run it through scripts/bench (a private namespace with both).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/cast/cast_session.h"
#include "engine/companions/cast_companions.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/adts_check.h"
#include "tests/support/tone_player.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kAacFrameSamples = 1024;
constexpr double kRate = 48000;  // the test sound server's sinks
constexpr long kKeptFrames = 100;  // about two seconds

class TimingPanel {
 public:
  void OnMessage(const tolvane::test::PeerMessage& m) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (m.type == tolvane::MSG_VIDEO_FRAME && !picture_) picture_ = now;
    if (m.type == tolvane::MSG_AUDIO_FRAME) {
      if (!sound_) sound_ = now;
      if (++soundFrames_ <= kKeptFrames) {
        adts_.insert(adts_.end(), m.payload.begin(), m.payload.end());
      }
    }
  }
  bool Times(Clock::time_point* picture, Clock::time_point* sound, long* frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!picture_ || !sound_) return false;
    *picture = *picture_;
    *sound = *sound_;
    *frames = soundFrames_;
    return true;
  }
  // How long the first sound frames stay silent, in ms (the tone plays throughout).
  double SilentStartMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto decoded = tolvane::test::DecodeAdts(adts_);
    if (!decoded.ok || decoded.rate == 0) return -1;
    const size_t window = decoded.rate / 100;
    size_t at = 0;
    for (; at + window <= decoded.mono.size(); at += window) {
      double level = 0;
      for (size_t i = at; i < at + window; ++i) level += std::abs(decoded.mono[i]);
      if (level / static_cast<double>(window) > 1000.0) break;
    }
    return static_cast<double>(at) * 1000.0 / decoded.rate;
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> picture_;
  std::optional<Clock::time_point> sound_;
  long soundFrames_ = 0;
  std::vector<uint8_t> adts_;  // the first kKeptFrames sound frames
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SoundStart(benchmark::State& state) {
  tolvane::test::TonePlayer tone("bench-tone");
  if (!tone.Playing()) {
    state.SkipWithError("no sound server");
    return;
  }
  tolvane::test::PanelPeer peer;
  TimingPanel panel;
  peer.KeepRecords(false);
  peer.SetLogger([&panel](const tolvane::test::PeerMessage& m) { panel.OnMessage(m); });
  peer.ReplyTo(tolvane::MSG_HEARTBEAT,
               {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT,
               {tolvane::MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  if (!peer.Listen()) {
    state.SkipWithError("no loopback (run inside a network namespace with lo up)");
    return;
  }
  tolvane::CastSession session;
  tolvane::CastCompanions companions(session);
  session.SetCastHooks(companions.Hooks());
  auto client = std::make_shared<tolvane::TcpClient>(
      [&session](tolvane::TcpClient&, const tolvane::LinkMessage& m) {
        if (!m.event && m.type == tolvane::MSG_CAPTURE_SETTINGS) session.SignalFirstFrameAnswer();
      });
  client->Connect(peer.address());
  peer.Accept(5s);
  session.SetPanelClient(client);
  session.SetCaptureSize(1920, 1080);
  session.SetResolutionPreset(0, 0, 0, 20);

  Clock::time_point started;
  Clock::time_point picture;
  Clock::time_point sound;
  long frames = 0;
  bool seen = false;
  for (auto _ : state) {
    started = Clock::now();
    session.StartCasting(0);
    const Clock::time_point limit = started + 10s;
    while (!(seen = panel.Times(&picture, &sound, &frames)) && Clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    if (seen) std::this_thread::sleep_for(3s);
    panel.Times(&picture, &sound, &frames);
  }
  const Clock::time_point ended = Clock::now();
  session.StopCasting(0);
  client->Close(true);
  peer.Stop();
  if (!seen) {
    state.SkipWithError("no picture or no sound reached the panel");
    return;
  }
  state.counters["first_picture_ms"] = Ms(picture - started);
  state.counters["first_sound_ms"] = Ms(sound - started);
  state.counters["sound_after_picture_ms"] = Ms(sound - picture);
  // Sound that should have arrived since the first frame but did not (lost or late).
  const double received_ms = static_cast<double>(frames) * kAacFrameSamples / kRate * 1000.0;
  state.counters["sound_missing_ms"] = Ms(ended - sound) - received_ms;
  state.counters["silent_start_ms"] = panel.SilentStartMs();
}
BENCHMARK(BM_SoundStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

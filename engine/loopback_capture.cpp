#include "engine/loopback_capture.h"

#include <chrono>
#include <vector>

#include "engine/aac_encoder.h"
#include "engine/engine_states.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane {

// What one Run holds, destroyed in reverse order: the capture stops, then the private sink
// gives everything back, then the connection closes.
struct LoopbackCapture::Session {
  audio::PulseServer server;
  audio::PrivateCastSink privateSink{server};
  audio::SinkMonitorCapture capture{server};
  std::string byomSink;
};

audio::PcmFormat LoopbackCapture::CaptureFormatFor(uint32_t sinkRate, uint8_t sinkChannels) {
  audio::PcmFormat f;
  f.rate = AacEncoderSupportsRate(sinkRate) ? sinkRate : 48000;
  f.channels = sinkChannels == 1 ? 1 : 2;
  if (f.rate != sinkRate) Trace("audio: %u Hz is captured resampled to 48000 Hz\n", sinkRate);
  return f;
}

bool LoopbackCapture::SelectByom(Session& s) {
  for (const auto& sink : s.server.ListSinks()) {
    if (sink.description.find(kByomName) == std::string::npos &&
        sink.name.find(kByomName) == std::string::npos) {
      continue;
    }
    // The BYOM speaker plays on the panel already; the user's default stays untouched.
    s.privateSink.Restore();
    if (!s.capture.Open(sink.monitorSource, CaptureFormatFor(sink.rate, sink.channels))) {
      return false;
    }
    s.byomSink = sink.name;
    byomMuted_ = sink.mute;
    usingByom_ = true;
    return true;
  }
  return false;
}

bool LoopbackCapture::SelectDefault(Session& s) {
  usingByom_ = false;
  byomMuted_ = false;
  const std::string def = s.server.DefaultSinkName();
  if (!s.privateSink.Active()) {
    const audio::SinkInfo* user = nullptr;
    const auto sinks = s.server.ListSinks();
    for (const auto& sink : sinks) {
      if (sink.name == def) user = &sink;
    }
    if (!user || def == audio::PrivateCastSink::kSinkName) return false;
    if (!s.privateSink.Create(def, CaptureFormatFor(user->rate, user->channels))) return false;
  } else if (!def.empty() && def != audio::PrivateCastSink::kSinkName) {
    s.privateSink.Retarget(def);
  }
  return s.capture.Open(s.privateSink.MonitorSource(), s.privateSink.Format());
}

bool LoopbackCapture::Select(Session& s) {
  s.capture.Close();
  const BuildSwitches& sw = Engine().buildSwitches;
  if ((sw.cameraFeature != 0 || sw.micFeature != 0) && SelectByom(s)) return true;
  return SelectDefault(s);
}

void LoopbackCapture::OnServerChanged(Session& s) {
  const BuildSwitches& sw = Engine().buildSwitches;
  const bool byomWanted = sw.cameraFeature != 0 || sw.micFeature != 0;
  if (usingByom_ && byomWanted) return;
  if (!usingByom_ && s.server.DefaultSinkName() == audio::PrivateCastSink::kSinkName) return;
  Trace("audio: the default playback device changed; capture reopens\n");
  if (!Select(s)) Trace("audio: no device to capture after the change\n");
}

void LoopbackCapture::RefreshByomMute(Session& s) {
  if (!usingByom_) return;
  for (const auto& sink : s.server.ListSinks()) {
    if (sink.name == s.byomSink) byomMuted_ = sink.mute;
  }
}

void LoopbackCapture::Run(const PacketHandler& onPacket) {
  usingByom_ = false;
  byomMuted_ = false;
  Session s;
  if (!s.server.Connect("Tolvane")) return;
  audio::PrivateCastSink::CleanUpStale(s.server);
  serverChanged_ = false;
  sinkChanged_ = false;
  s.server.Watch([this](audio::ServerChange change, uint32_t) {
    (change == audio::ServerChange::kServer ? serverChanged_ : sinkChanged_) = true;
  });
  if (!Select(s)) {
    Trace("audio: no playback device to capture\n");
    return;
  }
  std::vector<uint8_t> pcm;
  while (!stop_) {
    if (serverChanged_.exchange(false)) OnServerChanged(s);
    if (sinkChanged_.exchange(false)) RefreshByomMute(s);
    const auto result = s.capture.Read(pcm, std::chrono::milliseconds(kWaitMs));
    if (result == audio::SinkMonitorCapture::ReadResult::kFailed) {
      // The captured device went away: take whatever is there now, or end.
      if (!s.server.Connected() || !Select(s)) break;
      continue;
    }
    if (result != audio::SinkMonitorCapture::ReadResult::kData || pcm.empty()) continue;
    if (onPacket(s.capture.Format(), pcm.data(), pcm.size()) < 0) break;
  }
}

}  // namespace tolvane

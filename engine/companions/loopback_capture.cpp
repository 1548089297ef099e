#include "engine/companions/loopback_capture.h"

#include <chrono>
#include <utility>
#include <vector>

#include "engine/byom/default_watch.h"
#include "engine/byom/fallback_speaker.h"
#include "engine/media/aac_encoder.h"
#include "engine/base/engine_states.h"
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
  std::string captured;  // the source the capture has open, empty for none
  std::string byomSink;
  Carried carried;  // from a session whose server went away
  // Asked once as the session begins, never in the capture loop.
  bool missesDefaultChanges = false;
  DefaultWatch watch;  // what this connection saw of the default
  std::chrono::steady_clock::time_point nextDefaultLook{};
};

// A server whose connections may miss a change of the default (PipeWire) may tell this one
// nothing of a speaker the user picks mid-cast: the default is looked at now and then.
bool LoopbackCapture::DefaultLookDue(Session& s) {
  if (!s.missesDefaultChanges) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < s.nextDefaultLook) return false;
  s.nextDefaultLook = now + kDefaultLookPeriod;
  return true;
}

audio::PcmFormat LoopbackCapture::CaptureFormatFor(uint32_t sinkRate, uint8_t sinkChannels) {
  audio::PcmFormat f;
  f.rate = AacEncoderSupportsRate(sinkRate) ? sinkRate : 48000;
  f.channels = sinkChannels == 1 ? 1 : 2;
  if (f.rate != sinkRate) Trace("audio: %u Hz is captured resampled to 48000 Hz\n", sinkRate);
  return f;
}

// A session that follows one whose server went away keeps the format the panel was told.
audio::PcmFormat LoopbackCapture::FormatFor(const Session& s, uint32_t sinkRate,
                                            uint8_t sinkChannels) {
  return s.carried.format.rate != 0 ? s.carried.format : CaptureFormatFor(sinkRate, sinkChannels);
}

bool LoopbackCapture::OpenCapture(Session& s, const std::string& source, audio::PcmFormat f) {
  if (s.captured == source) return true;
  s.capture.Close();
  s.captured.clear();
  if (!s.capture.Open(source, f)) return false;
  s.captured = source;
  return true;
}

// `handOver`: "BYOM-Media" is back after a restart of the server, during which the private
// sink held the PC's sound: the default and the streams go to it, as at the cast's start.
bool LoopbackCapture::SelectByom(Session& s, bool handOver) {
  for (const auto& sink : s.server.ListSinks()) {
    if (sink.description.find(kByomName) == std::string::npos &&
        sink.name.find(kByomName) == std::string::npos) {
      continue;
    }
    // The BYOM speaker plays on the panel already; the user's default stays untouched.
    CarryByom(true);
    if (!OpenCapture(s, sink.monitorSource, FormatFor(s, sink.rate, sink.channels))) {
      return false;
    }
    s.privateSink.Restore(handOver ? sink.name : std::string());
    s.byomSink = sink.name;
    byomMuted_ = sink.mute;
    usingByom_ = true;
    // A speaker the user picked before the cast would keep the PC's sound from the panel.
    const std::string def = s.server.UpToDateDefaultSinkName();
    if (!def.empty() && def != sink.name && userHolds_ && userHolds_(def)) {
      KeepByomDefault(s, def);
    }
    return true;
  }
  return false;
}

bool LoopbackCapture::SelectDefault(Session& s) {
  // Until "BYOM-Media" is back the private sink stands in for it: the PC plays none of it.
  if (!s.carried.awaitedByom) CarryByom(false);
  usingByom_ = false;
  byomMuted_ = false;
  std::string def = s.server.UpToDateDefaultSinkName();
  // A restarted server's default is its own choice: what the cast captured for before is
  // still what the end gives back, and what a run that dies leaves on record. "BYOM-Media"
  // only where it was the default: one the program never switched to nobody hears.
  const std::string awaited =
      s.carried.awaitedByom && !s.carried.byomWasDefault ? std::string() : s.carried.awaited;
  if (!s.privateSink.Active()) {
    const audio::SinkInfo* user = nullptr;
    const auto sinks = s.server.ListSinks();
    for (const auto& sink : sinks) {
      if (sink.name == def) user = &sink;
    }
    if (!user || def == audio::PrivateCastSink::kSinkName) return false;
    const audio::PcmFormat format = FormatFor(s, user->rate, user->channels);
    if (!s.privateSink.Create(awaited.empty() ? def : awaited, format)) return false;
  }
  if (def.empty() || def == audio::PrivateCastSink::kSinkName) def = s.privateSink.UserSink();
  // Reader first, then the streams (see PrivateCastSink::Create). The reader stays open
  // across default changes, so the private sink never falls back to long blocks.
  if (!OpenCapture(s, s.privateSink.MonitorSource(), s.privateSink.Format())) return false;
  s.privateSink.TakeOver(def, awaited);
  return true;
}

// A speaker the user picks while a cast carries "BYOM-Media" (or picked before it) is where
// "BYOM-Media" plays after the cast; the panel keeps the sound meanwhile, as it does without
// BYOM: the default and the streams that followed it come back to "BYOM-Media".
void LoopbackCapture::KeepByomDefault(Session& s, const std::string& picked) {
  if (userPick_) userPick_(picked, /*mediaStays=*/true);
  Trace("audio: %s carries the PC's sound to the panel; it plays on %s after the cast",
        s.byomSink.c_str(), picked.c_str());
  uint32_t pickedIndex = 0;
  bool listed = false;
  for (const auto& sink : s.server.ListSinks()) {
    if (sink.name == picked) {
      pickedIndex = sink.index;
      listed = true;
    }
  }
  if (!s.server.SetDefaultSink(s.byomSink) || !listed) return;
  for (const auto& input : s.server.ListSinkInputs()) {
    if (input.sink == pickedIndex) s.server.MoveSinkInput(input.index, s.byomSink);
  }
}

bool LoopbackCapture::Select(Session& s, bool handOver) {
  const BuildSwitches& sw = Engine().buildSwitches;
  if ((sw.cameraFeature != 0 || sw.micFeature != 0) && SelectByom(s, handOver)) return true;
  return SelectDefault(s);
}

void LoopbackCapture::OnServerChanged(Session& s) {
  const BuildSwitches& sw = Engine().buildSwitches;
  const bool byomWanted = sw.cameraFeature != 0 || sw.micFeature != 0;
  const std::string before = s.watch.last();
  std::string chosen;
  const DefaultChange change = s.watch.Look(s.server, s.byomSink, &chosen);
  if (chosen.empty()) return;
  if (usingByom_ && byomWanted) {
    if (change == DefaultChange::kUser && before == s.byomSink) KeepByomDefault(s, chosen);
    return;
  }
  if (!usingByom_ && chosen == audio::PrivateCastSink::kSinkName) return;
  // The user chose a speaker, which the cast now gives back to, whatever speaker of the
  // user's it awaited; "BYOM-Media", awaited, takes the default back on its return.
  if (!usingByom_ && change == DefaultChange::kUser) {
    if (!s.carried.awaitedByom) s.carried.awaited.clear();
    if (userPick_) userPick_(chosen, /*mediaStays=*/s.carried.byomWasDefault);
  }
  Trace("audio: the default playback device changed; capture follows\n");
  if (!Select(s)) Trace("audio: no device to capture after the change\n");
}

void LoopbackCapture::RefreshByomMute(Session& s, const std::vector<audio::SinkInfo>& sinks) {
  if (!usingByom_) return;
  for (const auto& sink : sinks) {
    if (sink.name == s.byomSink) byomMuted_ = sink.mute;
  }
}

void LoopbackCapture::CarryByom(bool carrying) {
  if (carrying == carrying_) return;
  carrying_ = carrying;
  if (byomCarry_) byomCarry_(carrying);
}

void LoopbackCapture::Stop() { stop_.Set(); }

void LoopbackCapture::ClearStop() { stop_.Reset(); }

bool LoopbackCapture::PauseUnlessStopped(std::chrono::milliseconds pause) {
  return !stop_.WaitFor(pause);
}

// A sink the cast captured for before its server went away is back: the user's speaker is
// again the one the private sink gives back to (and its streams come over to the private
// sink), or "BYOM-Media" is captured again.
void LoopbackCapture::TakeBackAwaited(Session& s, const std::vector<audio::SinkInfo>& sinks) {
  if (s.carried.awaited.empty()) return;
  // Listed but unplugged counts as missing, as everywhere the user's speaker is looked for.
  bool back = false;
  for (const auto& sink : sinks) {
    back = back || (sink.name == s.carried.awaited && sink.available);
  }
  if (!back) return;
  const std::string awaited = std::exchange(s.carried.awaited, {});
  if (s.carried.awaitedByom) {
    s.carried.awaitedByom = false;
    if (!usingByom_ && !Select(s, /*handOver=*/s.carried.byomWasDefault)) {
      Trace("audio: no device to capture after the change\n");
    }
    return;
  }
  if (!usingByom_ && s.privateSink.Active()) s.privateSink.TakeOver(awaited);
}

// Sets up the capture on a new connection, as at the cast's start.
bool LoopbackCapture::Begin(Session& s) {
  s.privateSink.CleanUpEarlier();
  serverChanged_ = false;
  sinkChanged_ = false;
  s.server.Watch([this](audio::ServerChange change, uint32_t) {
    (change == audio::ServerChange::kServer ? serverChanged_ : sinkChanged_) = true;
  });
  s.missesDefaultChanges = s.server.MayMissDefaultChanges();
  // A session after the server went away sees a server that may have restarted.
  s.watch.Reset(/*serverNew=*/s.carried.format.rate != 0 || !s.carried.awaited.empty());
  s.watch.Look(s.server, "");
  if (!Select(s)) return false;
  if (!s.carried.awaited.empty()) TakeBackAwaited(s, s.server.ListSinks());
  return true;
}

// One try, after a pause, of a server that went away; null while it is not back (or when
// Stop came). A server that restarted has lost what the cast made there, a hung one that
// dropped the connection still holds it: Begin cleans it up first.
std::unique_ptr<LoopbackCapture::Session> LoopbackCapture::Reconnect(const Carried& carried) {
  if (!PauseUnlessStopped(kRetryPause)) return nullptr;
  auto s = std::make_unique<Session>();
  s->carried = carried;
  if (!s->server.Connect("Tolvane") || stop_.IsSignaled() || !Begin(*s)) return nullptr;
  Trace("audio: the sound server is back; so is the cast's sound\n");
  return s;
}

void LoopbackCapture::Run(const PacketHandler& onPacket) {
  usingByom_ = false;
  byomMuted_ = false;
  // Last of all, once the capture has closed: the PC may play "BYOM-Media" again.
  struct CarryEnd {
    LoopbackCapture* capture;
    ~CarryEnd() { capture->CarryByom(false); }
  } carryEnd{this};
  auto s = std::make_unique<Session>();
  if (!s->server.Connect("Tolvane")) return;
  if (!Begin(*s)) {
    Trace("audio: no playback device to capture\n");
    return;
  }
  Carried carried;
  std::vector<uint8_t> pcm;
  while (!stop_.IsSignaled()) {
    if (!s) {
      s = Reconnect(carried);
      continue;
    }
    if (serverChanged_.exchange(false) || DefaultLookDue(*s)) OnServerChanged(*s);
    if (sinkChanged_.exchange(false)) {
      // One list for all three: a volume slider moved sends a change a step.
      const auto sinks = s->server.ListSinks(FallbackSpeaker::PropertyKeys());
      s->watch.SeeSinks(sinks);
      RefreshByomMute(*s, sinks);
      TakeBackAwaited(*s, sinks);
    }
    const auto result = s->capture.Read(pcm, std::chrono::milliseconds(kWaitMs));
    if (result == audio::SinkMonitorCapture::ReadResult::kFailed) {
      // The captured device went away: take whatever is there now, or end.
      s->capture.Close();
      s->captured.clear();
      if (s->server.Connected()) {
        if (!Select(*s)) break;
        continue;
      }
      // The server went away: what the session captured for is taken again on its return.
      Trace("audio: the sound server went away; the cast's sound waits for it\n");
      carried = s->carried;  // a sink still awaited stays so
      if (s->capture.Format().rate != 0) carried.format = s->capture.Format();
      if (carried.awaited.empty()) {
        carried.awaitedByom = usingByom_;
        carried.byomWasDefault = usingByom_ && s->watch.last() == s->byomSink;
        carried.awaited = usingByom_ ? s->byomSink : s->privateSink.UserSink();
      }
      s.reset();
      continue;
    }
    if (result != audio::SinkMonitorCapture::ReadResult::kData || pcm.empty()) continue;
    if (onPacket(s->capture.Format(), pcm.data(), pcm.size()) < 0) break;
  }
}

}  // namespace tolvane

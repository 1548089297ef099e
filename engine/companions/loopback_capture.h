#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sink_monitor_capture.h"
#include "platform/sys/sync_event.h"

namespace tolvane {

namespace audio {
class PulseServer;
class PrivateCastSink;
struct SinkInfo;
}  // namespace audio

// Captures what the PC plays, on the audio thread: the "BYOM-Media" sink when the BYOM
// camera or microphone feature is on (and that sink exists), else the user's default sink
// by way of a private cast sink that keeps the PC itself silent. Server notifications only
// set flags; this thread re-selects and reopens its own capture when they say so. A sound
// server that goes away mid-cast (a crash, a restart) is tried again until it is back,
// and the capture is set up on it as at the cast's start.
class LoopbackCapture {
 public:
  static constexpr const char* kByomName = "BYOM-Media";
  static constexpr int kWaitMs = 5;
  // How long the capture waits between tries of a sound server that went away.
  static constexpr std::chrono::milliseconds kRetryPause{300};
  // How often the default is looked at where the server may not tell of its changes.
  static constexpr std::chrono::milliseconds kDefaultLookPeriod{1000};

  // Receives each captured packet; returns -1 to end the capture, 0 when the packet was
  // dropped for mute, 1 when it was used.
  using PacketHandler = std::function<int(const audio::PcmFormat& format, const uint8_t* pcm,
                                          size_t bytes)>;

  // Captures until Stop(), a handler result of -1, or a failure it cannot recover from.
  // Everything it changed on the sound server is put back before it returns.
  void Run(const PacketHandler& onPacket);
  void Stop();
  // Told true when the capture starts carrying "BYOM-Media" to the panel and false when it
  // stops (on the audio thread): the PC need not play that sink meanwhile. Set before the
  // first Run.
  void SetByomCarryHook(std::function<void(bool carrying)> hook) { byomCarry_ = std::move(hook); }
  // Told the speaker the user made the default during the cast (on the audio thread): the
  // cast gives the sound back there at its end, or, `mediaStays`, "BYOM-Media" keeps the
  // default and plays there after the cast. Set before the first Run.
  void SetUserPickHook(std::function<void(const std::string& sink, bool mediaStays)> hook) {
    userPick_ = std::move(hook);
  }
  // Asked whether `sink` is a default the user picked while "BYOM-Media" was the program's:
  // a cast that carries "BYOM-Media" takes the default to it, as for a pick mid-cast. Set
  // before the first Run.
  void SetUserHoldsHook(std::function<bool(const std::string& sink)> hook) {
    userHolds_ = std::move(hook);
  }
  void ClearStop();

  bool UsingByom() const { return usingByom_; }
  bool ByomMuted() const { return byomMuted_; }

  // The format asked of the server for a sink: its own rate when the encoder takes it
  // (else 48000 Hz), and mono or stereo (more channels are mixed down to stereo).
  static audio::PcmFormat CaptureFormatFor(uint32_t sinkRate, uint8_t sinkChannels);

 private:
  // What a new session takes over from one whose server went away.
  struct Carried {
    audio::PcmFormat format;    // what the panel was told; rate 0 for none
    std::string awaited;        // the sink it captured for, taken again once it is back
    bool awaitedByom = false;   // that sink is the BYOM speaker
    bool byomWasDefault = false;  // and it was the default: it takes the default back
  };
  struct Session;
  bool Begin(Session& s);
  std::unique_ptr<Session> Reconnect(const Carried& carried);
  void TakeBackAwaited(Session& s, const std::vector<audio::SinkInfo>& sinks);
  bool PauseUnlessStopped(std::chrono::milliseconds pause);
  bool Select(Session& s, bool handOver = false);
  bool OpenCapture(Session& s, const std::string& source, audio::PcmFormat format);
  static audio::PcmFormat FormatFor(const Session& s, uint32_t sinkRate, uint8_t sinkChannels);
  bool SelectByom(Session& s, bool handOver);
  bool SelectDefault(Session& s);
  void OnServerChanged(Session& s);
  static bool DefaultLookDue(Session& s);
  void KeepByomDefault(Session& s, const std::string& picked);
  void RefreshByomMute(Session& s, const std::vector<audio::SinkInfo>& sinks);
  void CarryByom(bool carrying);

  std::function<void(bool)> byomCarry_;
  std::function<void(const std::string&, bool)> userPick_;
  std::function<bool(const std::string&)> userHolds_;
  bool carrying_ = false;  // audio thread

  // Set by Stop until ClearStop; it also cuts short a pause between tries of a server
  // that went away.
  SyncEvent stop_{true};
  std::atomic<bool> usingByom_{false};
  std::atomic<bool> byomMuted_{false};
  std::atomic<bool> serverChanged_{false};
  std::atomic<bool> sinkChanged_{false};
};

}  // namespace tolvane

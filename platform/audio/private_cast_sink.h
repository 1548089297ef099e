#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/audio/sink_monitor_capture.h"

// Keeps the PC silent while its sound plays on the panel. Muting the user's sink would
// also silence its monitor, so instead a private null sink is made the default for the
// cast and the user's streams are moved onto it; its monitor is what gets captured. At the
// end everything goes back where it was. The sink records whom to give the streams back
// to, so a later run can clean up after a process that died mid-cast.
namespace tolvane::audio {

class PulseServer;

class PrivateCastSink {
 public:
  static constexpr const char* kSinkName = "tolvane_cast";
  static constexpr const char* kRestoreProperty = "tolvane.restore_sink";

  // recordFile: a file that exists while the sink does, so that the next start of the
  // program knows a run died mid-cast without asking the sound server.
  explicit PrivateCastSink(PulseServer& server, std::string recordFile = DefaultRecordFile());
  ~PrivateCastSink();  // Restore()
  PrivateCastSink(const PrivateCastSink&) = delete;
  PrivateCastSink& operator=(const PrivateCastSink&) = delete;

  // Gives back the streams and default of a private sink left by an earlier run, then
  // removes it: to `restoreTo` when it is listed (the run's record, which follows the
  // user's choices), else to the sink the private sink was made for. Returns true when
  // one was found.
  static bool CleanUpStale(PulseServer& server, const std::string& restoreTo = {});
  // The same on this sink's server, before Create; once the server has answered, the record
  // of the earlier sink is forgotten too (a server that restarted took that sink with it,
  // one that only hung has just had it cleaned up). Returns true when one was found.
  bool CleanUpEarlier();
  // The same at start-up, without waiting for the next cast (until which the PC would stay
  // silent): connects to the sound server only when a run left its record. A server that
  // lost the sink meanwhile (it restarted) has nothing to clean up: `lostTo`, when given,
  // is told the sink the run would have given the default back to.
  static bool RepairAfterCrash(const std::string& recordFile = DefaultRecordFile(),
                               std::string* lostTo = nullptr);
  static std::string DefaultRecordFile();

  // Creates the private sink in `format` for the user's default sink `userSink`; nothing
  // moves yet. Open the capture of MonitorSource() before TakeOver(): a null sink that has
  // no low-latency reader renders in long blocks, and streams moved onto it first would be
  // silent for a second or more. A new PulseAudio null sink has also scheduled its first
  // block at its longest latency (two seconds) before any reader came, so the first
  // TakeOver restarts its clock once the streams are on it: its blocks are at the reader's
  // latency from then on. (Restarted before the moves, the moved streams stay silent as
  // long.)
  bool Create(const std::string& userSink, PcmFormat format);
  // Makes the private sink the default and moves the streams of `userSink` onto it. Also
  // when the user chose another default during the cast: that one becomes the sink to
  // restore, and its streams and the default come back to the private sink.
  // The streams that came from the former user's sink go back to the new one at the end.
  // `restoreTo`, when given, is the sink to give the streams and the default back to in
  // place of `userSink` (the user's speaker, awaited on a sound server that restarted
  // while it was missing).
  bool TakeOver(const std::string& userSink, const std::string& restoreTo = {});
  // Moves every stream back to the sink it came from (new streams to the user's sink),
  // restores the default and removes the private sink. Safe to call twice. A server that
  // does not answer keeps the record, so that the next start puts everything back.
  // With `handTo` listed, every stream and the default go there instead.
  void Restore(const std::string& handTo = {});

  bool Active() const { return module_ >= 0; }
  const std::string& UserSink() const { return userSink_; }
  PcmFormat Format() const { return format_; }
  std::string MonitorSource() const { return std::string(kSinkName) + ".monitor"; }

 private:
  // Returns the streams moved, each with the sink it was sent to.
  static std::map<uint32_t, std::string> GiveBack(PulseServer& server, uint32_t privateIndex,
                                                  const std::string& toSink,
                                                  const std::map<uint32_t, std::string>& origin);

  // Once, after the first TakeOver's moves, when the sink has rendered more than this
  // beyond the latency asked of it: see Create.
  static constexpr uint64_t kAheadMarginUs = 100000;
  void RestartClock();
  void Record(const std::string& userSink);
  void ForgetRecord();
  void SetUserSink(const std::string& userSink);

  PulseServer& server_;
  const std::string recordFile_;
  int64_t module_ = -1;
  bool clockPending_ = false;  // created, its clock not yet restarted
  uint32_t sinkIndex_ = 0;
  std::string userSink_;
  PcmFormat format_;
  std::map<uint32_t, std::string> origin_;  // sink input -> the sink it was moved from
};

// Sink names go into a module argument string; only the characters the server itself
// allows in names are accepted, so no name can add arguments of its own.
bool IsPlainSinkName(const std::string& name);

}  // namespace tolvane::audio

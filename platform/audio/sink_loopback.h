#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::audio {

class PulseServer;

// Plays what one sink plays on another at a short latency, through the server's own
// module-loopback (PulseAudio's, or pipewire-pulse's, which both keep it low). Neither end
// may move: a loopback that followed the default could end up playing into its own source.
// The module's arguments carry the pid of the process that loaded it, so that a loopback
// left by a run that died is found and taken away instead of playing on beside a new one.
class SinkLoopback {
 public:
  static constexpr const char* kMakerMark = "tolvane.loopback_maker";
  static constexpr int kLatencyMs = 20;

  // Loads the loopback from `fromSink`'s monitor into `toSink`; the module's index, or -1.
  static int64_t Load(PulseServer& server, const std::string& fromSink, const std::string& toSink);
  // Whether `module` is loaded and a loopback of this process.
  static bool IsLoaded(PulseServer& server, int64_t module);
  // The sink a loopback of this process plays into; empty when `module` is none of them.
  static std::string Target(PulseServer& server, int64_t module);
  // Unloads `module` when it is a loopback of this process; module numbers outlive neither
  // the server nor its restart, so a number alone is never trusted.
  static bool Unload(PulseServer& server, int64_t module);
  // The loopbacks of this process, by module index; nullopt when the server did not answer.
  static std::optional<std::vector<int64_t>> Own(PulseServer& server);
  // Unloads the loopbacks of processes that are gone; true when there was one.
  static bool RemoveLeftovers(PulseServer& server);
};

}  // namespace tolvane::audio

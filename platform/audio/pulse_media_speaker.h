#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane::audio {

class PulseServer;
struct SinkInfo;

// The panel's speaker offered to the PC: a null sink described "BYOM-Media" that the
// program makes on the sound server (PulseAudio, or PipeWire's PulseAudio server) with no
// driver and no root rights, and takes away when it ends.
//
// The sink it makes carries its process id: a sink left by a run that died is replaced,
// one that another live run or the user made is used and never taken away. A keeper
// thread makes the sink again when the sound server restarts (the sink goes with it).
class PulseMediaSpeaker {
 public:
  struct Names {
    std::string sink = "byom_media";
    std::string description = "BYOM-Media";
  };
  static constexpr const char* kMakerProperty = "tolvane.media_maker";
  static constexpr std::chrono::milliseconds kKeepPeriod{500};

  PulseMediaSpeaker();
  // keepPeriod: how often the keeper looks whether the sink must be made again.
  explicit PulseMediaSpeaker(Names names, std::chrono::milliseconds keepPeriod = kKeepPeriod);
  ~PulseMediaSpeaker();  // Close()
  PulseMediaSpeaker(const PulseMediaSpeaker&) = delete;
  PulseMediaSpeaker& operator=(const PulseMediaSpeaker&) = delete;

  // Makes the sink, or finds it there, and keeps it from now on; true when it is there.
  // Blocks for at most a few seconds (a slow server). Any thread.
  bool Open();
  // Connected to the server with the sink there.
  bool IsOpen() const;
  // Ends the keeper and takes away the sink when this object made it. Idempotent.
  void Close();

  const Names& names() const { return names_; }

  // A sink marked by a run that died (listed with kMakerProperty): no device anyone keeps.
  static bool LeftByADeadRun(const SinkInfo& sink);

 private:
  bool MakeLocked();  // mutex_ held
  void RemoveLeftovers(PulseServer& server);
  bool AdoptOwnModule(PulseServer& server);
  void UnloadOwnModule(PulseServer& server);
  void Keep();

  const Names names_;
  const std::chrono::milliseconds keepPeriod_;
  mutable std::mutex mutex_;  // the fields below
  std::condition_variable wake_;
  std::unique_ptr<PulseServer> control_;
  int64_t loaded_ = -1;
  // A connection dropped: the server, hung rather than gone, may hold a sink of ours
  // that only the sinks of a new connection show.
  bool unsure_ = false;
  bool wanted_ = false;
  std::thread keeper_;
};

}  // namespace tolvane::audio

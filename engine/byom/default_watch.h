#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/byom/default_change_judge.h"
#include "platform/audio/pulse_server.h"

namespace tolvane {

// One watcher's memory of the default sink: what it saw at its last look, and when each
// sink first showed up, so that each change it sees is judged (DefaultChangeJudge) against
// the look before, from what the server reports now. Used by one thread.
class DefaultWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A sink that showed up this long before a change to it may be the server's own choice
  // of a device that joined (a headset plugged in, a server that restarted).
  static constexpr std::chrono::seconds kJoinWindow{3};

  // A new connection; the default is unknown. `serverNew`: the server restarted (or its
  // connection dropped), so every sink it lists has just joined; else the sinks of the
  // first look count as long there.
  void Reset(bool serverNew);
  // Notes the sinks listed now (with FallbackSpeaker::PropertyKeys()).
  void SeeSinks(const std::vector<audio::SinkInfo>& sinks);
  // Reads the default afresh (UpToDateDefaultSinkName) and the sinks, and judges the
  // change since the last look; `now` is told the default read (empty: no answer).
  DefaultChange Look(audio::PulseServer& server, const std::string& mediaSink,
                     std::string* now = nullptr);
  // The default at the last look that had an answer.
  const std::string& last() const { return last_; }

 private:
  bool JoinedLately(const std::string& sink, Clock::time_point now) const;

  std::string last_;
  bool serverNew_ = false;
  bool seenAny_ = false;
  std::map<std::string, Clock::time_point> firstSeen_;
};

}  // namespace tolvane

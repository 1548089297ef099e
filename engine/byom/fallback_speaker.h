#pragma once

#include <string>
#include <vector>

#include "platform/audio/pulse_server.h"

namespace tolvane {

// Where the PC's sound goes while the user's speaker is missing (a headset unplugged): the
// sink the sound server would fall back to if the program had not made "BYOM-Media" the
// default. The server cannot be asked, as its own default is ours; its choice is followed
// instead: a plugged-in device first, then its ranking, then the oldest sink. The
// program's own sinks never count: playing into them would be heard nowhere, or loop.
class FallbackSpeaker {
 public:
  // The properties Choose reads: list the sinks with them.
  static const std::vector<std::string>& PropertyKeys();
  // `userSink` when it is there and plugged in, else the fallback (which is `userSink`
  // only when nothing else is left); empty when there is no sink to use.
  static std::string Choose(const std::vector<audio::SinkInfo>& sinks,
                            const std::string& userSink, const std::string& mediaSink);
  // Whether a sink is one the program made or feeds (never a speaker of the user's).
  static bool IsOurs(const audio::SinkInfo& sink, const std::string& mediaSink);
};

}  // namespace tolvane

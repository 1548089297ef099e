#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/pulse_server.h"

namespace tolvane {

// Who moved the default sink.
enum class DefaultChange {
  kNone,     // no change, or nothing to tell by (no answer)
  kProgram,  // one of the program's own sets, or to a sink of the program's
  kServer,   // the server's own move: its default went away or was unplugged, or a
             // device it prefers joined
  kUser,     // the user (the sound settings, another program)
};

const char* ToString(DefaultChange change);

// The one rule for telling the user's choice of speaker from the program's own switches
// and the sound server's own moves. Everything that asks (the BYOM-Media playback, a cast,
// the close, the repair at the next start) asks here, with what the server reported.
class DefaultChangeJudge {
 public:
  // A change of the default as one look saw it, against the look before.
  struct Change {
    std::string before;                      // the default at the look before; empty: unknown
    std::string after;                       // the default now; empty: no answer
    const std::vector<audio::SinkInfo>* sinks = nullptr;  // listed now
    bool ownSet = false;        // OwnDefaultSets claims `after` for this look
    bool joinedLately = false;  // `after` appeared a moment ago (or the connection is new)
    std::string mediaSink;      // "BYOM-Media"
    // PipeWire's configured default (the user's choice as the server keeps it); nullopt
    // where there is none to read (PulseAudio). Asked only where the rest cannot tell.
    std::function<std::optional<std::string>()> configured;
  };
  static DefaultChange Judge(const Change& change);

  // At a start, of a run that left `recorded` as the user's speaker (and `standIn` as
  // the default in its place while it was missing): whether the default `current` was
  // chosen by the user since. The sink the server falls back to by itself cannot be told
  // from a choice of it where the server keeps no choice of its own (PulseAudio), and
  // counts as none.
  static bool ChosenSince(const std::string& current, const std::string& recorded,
                          const std::string& standIn, const std::vector<audio::SinkInfo>& sinks,
                          const std::string& mediaSink,
                          const std::optional<std::string>& configured);

  // Whether `name` is a sink the program makes or feeds, listed or not (a restarted server
  // lost them).
  static bool IsOwnName(const std::string& name, const std::vector<audio::SinkInfo>& sinks,
                        const std::string& mediaSink);
};

}  // namespace tolvane

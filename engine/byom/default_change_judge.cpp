#include "engine/byom/default_change_judge.h"

#include "engine/byom/fallback_speaker.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"

namespace tolvane {
namespace {

const audio::SinkInfo* Find(const std::vector<audio::SinkInfo>& sinks, const std::string& name) {
  for (const audio::SinkInfo& sink : sinks) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

// A server falls back by itself only from a default that is gone or unplugged.
bool FellBack(const std::vector<audio::SinkInfo>& sinks, const std::string& before) {
  const audio::SinkInfo* was = Find(sinks, before);
  return !was || !was->available;
}

}  // namespace

const char* ToString(DefaultChange change) {
  switch (change) {
    case DefaultChange::kNone: return "none";
    case DefaultChange::kProgram: return "the program's";
    case DefaultChange::kServer: return "the server's";
    case DefaultChange::kUser: return "the user's";
  }
  return "?";
}

bool DefaultChangeJudge::IsOwnName(const std::string& name,
                                   const std::vector<audio::SinkInfo>& sinks,
                                   const std::string& mediaSink) {
  if (name == audio::PrivateCastSink::kSinkName || name == mediaSink ||
      name == audio::PulseMediaSpeaker::Names{}.sink) {
    return true;
  }
  const audio::SinkInfo* sink = Find(sinks, name);
  return sink && FallbackSpeaker::IsOurs(*sink, mediaSink);
}

DefaultChange DefaultChangeJudge::Judge(const Change& c) {
  static const std::vector<audio::SinkInfo> kNoSinks;
  const std::vector<audio::SinkInfo>& sinks = c.sinks ? *c.sinks : kNoSinks;
  if (c.after.empty() || c.after == c.before) return DefaultChange::kNone;
  if (c.ownSet) return DefaultChange::kProgram;
  const audio::SinkInfo* chosen = Find(sinks, c.after);
  if (!chosen) return DefaultChange::kServer;  // a default not listed is on its way
  // "BYOM-Media" made the default again by hand is the user's; the program's other sinks
  // are only ever set by the program (another run of it).
  const bool media = c.after == c.mediaSink;
  if (!media && FallbackSpeaker::IsOurs(*chosen, c.mediaSink)) return DefaultChange::kProgram;
  if (c.before.empty() || FellBack(sinks, c.before) || c.joinedLately) {
    return DefaultChange::kServer;
  }
  // PipeWire keeps the user's choice apart from the default in effect: its session
  // manager's own moves leave it as it was.
  if (c.configured) {
    if (const auto configured = c.configured(); configured && *configured != c.after) {
      return DefaultChange::kServer;
    }
  }
  return DefaultChange::kUser;
}

bool DefaultChangeJudge::ChosenSince(const std::string& current, const std::string& recorded,
                                     const std::string& standIn,
                                     const std::vector<audio::SinkInfo>& sinks,
                                     const std::string& mediaSink,
                                     const std::optional<std::string>& configured) {
  if (current.empty() || current == recorded || IsOwnName(current, sinks, mediaSink)) {
    return false;
  }
  if (configured) {
    return !configured->empty() && *configured != recorded &&
           !IsOwnName(*configured, sinks, mediaSink);
  }
  return current != standIn && current != FallbackSpeaker::Choose(sinks, "", mediaSink);
}

}  // namespace tolvane

#include "engine/byom/default_watch.h"

#include <utility>

#include "engine/byom/fallback_speaker.h"
#include "platform/audio/own_default_sets.h"
#include "platform/audio/pipewire_default_metadata.h"

namespace tolvane {

void DefaultWatch::Reset(bool serverNew) {
  last_.clear();
  firstSeen_.clear();
  serverNew_ = serverNew;
  seenAny_ = false;
}

void DefaultWatch::SeeSinks(const std::vector<audio::SinkInfo>& sinks) {
  if (sinks.empty()) return;  // no answer; a server without sinks has nothing to forget
  const auto now = Clock::now();
  const auto joined = seenAny_ || serverNew_ ? now : now - 2 * kJoinWindow;
  seenAny_ = true;
  std::map<std::string, Clock::time_point> seen;
  for (const audio::SinkInfo& sink : sinks) {
    const auto known = firstSeen_.find(sink.name);
    seen[sink.name] = known == firstSeen_.end() ? joined : known->second;
  }
  // A sink that goes and comes back has joined again.
  firstSeen_ = std::move(seen);
}

bool DefaultWatch::JoinedLately(const std::string& sink, Clock::time_point now) const {
  const auto seen = firstSeen_.find(sink);
  return seen == firstSeen_.end() || now - seen->second < kJoinWindow;
}

DefaultChange DefaultWatch::Look(audio::PulseServer& server, const std::string& mediaSink,
                                 std::string* now) {
  const auto begun = Clock::now();
  const std::string current = server.UpToDateDefaultSinkName();
  const auto answered = Clock::now();
  if (now) *now = current;
  if (current.empty()) return DefaultChange::kNone;
  const bool ownSet = audio::OwnDefaultSets::Claims(current, begun, answered);
  audio::OwnDefaultSets::Seen(current, begun, answered);
  const std::string before = std::exchange(last_, current);
  if (current == before) return DefaultChange::kNone;
  const auto sinks = server.ListSinks(FallbackSpeaker::PropertyKeys());
  // Judged against the sinks as they were before this look: one that appears with the
  // change is a device that joined.
  const bool joined = JoinedLately(current, answered);
  SeeSinks(sinks);
  DefaultChangeJudge::Change change;
  change.before = before;
  change.after = current;
  change.sinks = &sinks;
  change.ownSet = ownSet;
  change.joinedLately = joined;
  change.mediaSink = mediaSink;
  change.configured = [&server] { return audio::PipeWireDefaultMetadata::ConfiguredSink(server); };
  return DefaultChangeJudge::Judge(change);
}

}  // namespace tolvane

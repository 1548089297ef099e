// Who moved the default sink: the program's own sets (each only for the change it causes),
// the server's own moves, or the user.
#include "engine/byom/default_change_judge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/own_default_sets.h"

namespace tolvane {
namespace {

using audio::OwnDefaultSets;
using Clock = OwnDefaultSets::Clock;

audio::SinkInfo Sink(uint32_t index, std::string name, bool available = true,
                     std::string description = "") {
  audio::SinkInfo sink;
  sink.index = index;
  sink.name = std::move(name);
  sink.description = std::move(description);
  sink.available = available;
  return sink;
}

// What PipeWire's configured default says: nothing to read (PulseAudio), unreadable, or a
// sink.
enum class Configured { kNoServerChoice, kUnreadable, kAfter, kBefore };

struct JudgeCase {
  const char* what;
  std::string before;
  std::string after;
  std::vector<audio::SinkInfo> sinks;
  bool ownSet;
  bool joinedLately;
  Configured configured;
  DefaultChange expected;
};

TEST(DefaultChangeJudge, TellsTheUsersPickFromTheProgramsSetsAndTheServersMoves) {
  const std::vector<audio::SinkInfo> all{Sink(1, "speakers"), Sink(2, "headphones"),
                                         Sink(3, "byom_media", true, "BYOM-Media")};
  const std::vector<audio::SinkInfo> headsetGone{Sink(1, "speakers"),
                                                 Sink(3, "byom_media", true, "BYOM-Media")};
  const std::vector<audio::SinkInfo> hdmiOff{Sink(1, "speakers"), Sink(2, "hdmi", false),
                                             Sink(3, "byom_media", true, "BYOM-Media")};
  std::vector<audio::SinkInfo> casting = all;
  casting.push_back(Sink(4, "tolvane_cast", true, "Tolvane cast"));
  using C = Configured;
  using D = DefaultChange;
  const JudgeCase cases[] = {
      {"no change", "speakers", "speakers", all, false, false, C::kNoServerChoice, D::kNone},
      {"no answer", "speakers", "", all, false, false, C::kNoServerChoice, D::kNone},
      {"the program's own set", "byom_media", "speakers", all, true, false,
       C::kNoServerChoice, D::kProgram},
      {"a pick on PulseAudio", "byom_media", "headphones", all, false, false,
       C::kNoServerChoice, D::kUser},
      {"a pick on PipeWire: its configured default names it", "byom_media", "headphones", all,
       false, false, C::kAfter, D::kUser},
      {"PipeWire's session manager moved: the configured default is as it was", "byom_media",
       "headphones", all, false, false, C::kBefore, D::kServer},
      {"PipeWire's configured default unreadable", "byom_media", "headphones", all, false,
       false, C::kUnreadable, D::kUser},
      {"BYOM-Media picked again by hand", "headphones", "byom_media", all, false, false,
       C::kAfter, D::kUser},
      {"the default went away: the server fell back", "headphones", "speakers", headsetGone,
       false, false, C::kAfter, D::kServer},
      {"the default is listed but unplugged (a screen turned off)", "hdmi", "speakers", hdmiOff,
       false, false, C::kNoServerChoice, D::kServer},
      {"a device that joined a moment ago (the server's switch on connect)", "speakers",
       "headphones", all, false, true, C::kNoServerChoice, D::kServer},
      {"the default before is unknown (a new connection)", "", "headphones", all, false, false,
       C::kNoServerChoice, D::kServer},
      {"a default not listed yet", "speakers", "headphones", headsetGone, false, false,
       C::kNoServerChoice, D::kServer},
      {"the cast's private sink, set by another run", "speakers", "tolvane_cast", casting,
       false, false, C::kNoServerChoice, D::kProgram},
      {"a pick away from the cast's private sink", "tolvane_cast", "headphones", casting, false,
       false, C::kNoServerChoice, D::kUser},
  };
  for (const JudgeCase& c : cases) {
    DefaultChangeJudge::Change change;
    change.before = c.before;
    change.after = c.after;
    change.sinks = &c.sinks;
    change.ownSet = c.ownSet;
    change.joinedLately = c.joinedLately;
    change.mediaSink = "byom_media";
    if (c.configured != C::kNoServerChoice) {
      change.configured = [&c]() -> std::optional<std::string> {
        if (c.configured == C::kUnreadable) return std::nullopt;
        return c.configured == C::kAfter ? c.after : c.before;
      };
    }
    EXPECT_EQ(ToString(DefaultChangeJudge::Judge(change)), std::string(ToString(c.expected)))
        << c.what;
  }
}

// One step of the program's sets and the reads of the default, in the order they happen.
struct Step {
  enum Kind { kAsk, kAnswer, kBeginRead, kRead } kind;
  std::string sink;  // asked, or read
  int set = 0;       // kAsk, kAnswer: which set; kRead: which read began (kBeginRead order)
  bool claimed = false;  // kRead: the program's own
};

struct SetsCase {
  const char* what;
  std::vector<Step> steps;
};

TEST(OwnDefaultSets, ASetIsTheProgramsOnlyForTheChangeItCauses) {
  using S = Step;
  const SetsCase cases[] = {
      {"a set, then the user picks another sink and the same sink again",
       {{S::kAsk, "speakers", 0}, {S::kAnswer, "", 0},
        {S::kBeginRead, "", 0}, {S::kRead, "speakers", 0, true},
        {S::kBeginRead, "", 1}, {S::kRead, "headphones", 1, false},
        {S::kBeginRead, "", 2}, {S::kRead, "speakers", 2, false}}},
      {"a read still on its way as the default moved on is judged as it was made",
       {{S::kAsk, "speakers", 0}, {S::kAnswer, "", 0},
        {S::kBeginRead, "", 0}, {S::kBeginRead, "", 1}, {S::kRead, "headphones", 1, false},
        {S::kRead, "speakers", 0, true}}},
      {"a set not answered yet: a read from before it does not end it",
       {{S::kAsk, "speakers", 0}, {S::kBeginRead, "", 0}, {S::kRead, "byom_media", 0, false},
        {S::kAnswer, "", 0}, {S::kBeginRead, "", 1}, {S::kRead, "speakers", 1, true}}},
      // The playback falls back to the speakers as the headset goes while the cast takes the
      // default back to its private sink: both are the program's.
      {"two threads' sets one after the other",
       {{S::kAsk, "speakers", 0}, {S::kBeginRead, "", 0}, {S::kAnswer, "", 0},
        {S::kAsk, "tolvane_cast", 1}, {S::kAnswer, "", 1},
        {S::kBeginRead, "", 1}, {S::kRead, "tolvane_cast", 1, true},
        {S::kRead, "speakers", 0, true}}},
      {"a read of a sink the program never set",
       {{S::kAsk, "byom_media", 0}, {S::kAnswer, "", 0}, {S::kBeginRead, "", 0},
        {S::kRead, "headphones", 0, false}}},
  };
  for (const SetsCase& c : cases) {
    OwnDefaultSets::Forget();
    std::vector<uint64_t> tickets(4);
    std::vector<Clock::time_point> begun(4);
    for (const Step& step : c.steps) {
      // Each step at its own moment: the order is what is judged.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      switch (step.kind) {
        case S::kAsk: tickets[step.set] = OwnDefaultSets::Asked(step.sink); break;
        case S::kAnswer: OwnDefaultSets::Answered(tickets[step.set]); break;
        case S::kBeginRead: begun[step.set] = Clock::now(); break;
        case S::kRead: {
          const auto answered = Clock::now();
          EXPECT_EQ(OwnDefaultSets::Claims(step.sink, begun[step.set], answered), step.claimed)
              << c.what << ": read of " << step.sink;
          OwnDefaultSets::Seen(step.sink, begun[step.set], answered);
          break;
        }
      }
    }
  }
  OwnDefaultSets::Forget();
}

struct SinceCase {
  const char* what;
  std::string current;
  std::optional<std::string> configured;
  bool chosen;
};

// At the next start, against the record a run left (the headset its user's speaker).
TEST(DefaultChangeJudge, ChosenSinceTheRunThatLeftTheRecord) {
  const std::vector<audio::SinkInfo> sinks{Sink(1, "speakers"), Sink(2, "headphones"),
                                           Sink(3, "hdmi")};
  const SinceCase cases[] = {
      {"the recorded speaker", "headphones", std::nullopt, false},
      {"the program's own sink", "byom_media", std::nullopt, false},
      {"PulseAudio: the sink the server falls back to", "speakers", std::nullopt, false},
      {"PulseAudio: another sink", "hdmi", std::nullopt, true},
      {"PipeWire: configured names another sink", "speakers", "speakers", true},
      {"PipeWire: configured names the recorded speaker", "speakers", "headphones", false},
      {"PipeWire: nothing configured", "speakers", "", false},
  };
  for (const SinceCase& c : cases) {
    EXPECT_EQ(DefaultChangeJudge::ChosenSince(c.current, "headphones", "", sinks, "byom_media",
                                              c.configured),
              c.chosen)
        << c.what;
  }
}

}  // namespace
}  // namespace tolvane

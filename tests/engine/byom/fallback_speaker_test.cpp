#include "engine/byom/fallback_speaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/pulse_virtual_mic.h"

namespace tolvane {
namespace {

audio::SinkInfo Sink(uint32_t index, std::string name, std::string description = "",
                     std::map<std::string, std::string> properties = {}, bool available = true) {
  audio::SinkInfo sink;
  sink.index = index;
  sink.name = std::move(name);
  sink.description = std::move(description);
  sink.properties = std::move(properties);
  sink.available = available;
  return sink;
}

struct FallbackCase {
  const char* what;
  std::vector<audio::SinkInfo> sinks;
  std::string expected;
};

TEST(FallbackSpeaker, TheUsersSpeakerElseTheServersChoiceAmongSinksNotOurs) {
  const std::string mine = std::to_string(getpid());
  const FallbackCase cases[] = {
      {"the user's speaker while it is there",
       {Sink(1, "speakers"), Sink(2, "byom_media", "BYOM-Media"), Sink(3, "headphones")},
       "headphones"},
      {"not the user's speaker while it is listed but unplugged",
       {Sink(1, "speakers"), Sink(2, "byom_media", "BYOM-Media"),
        Sink(3, "headphones", "", {}, /*available=*/false)},
       "speakers"},
      {"the user's unplugged speaker when no other is left",
       {Sink(2, "byom_media", "BYOM-Media"), Sink(3, "headphones", "", {}, /*available=*/false)},
       "headphones"},
      {"the oldest sink when nothing ranks them",
       {Sink(4, "hdmi"), Sink(2, "byom_media", "BYOM-Media"), Sink(3, "speakers")},
       "speakers"},
      {"never the program's own sinks",
       {Sink(1, "byom_media", "BYOM-Media"), Sink(2, "tolvane_cast"),
        Sink(3, "byom_mic_feed", "BYOM-Mic-Feed"),
        Sink(4, "other_media", "", {{audio::PulseMediaSpeaker::kMakerProperty, mine}}),
        Sink(5, "other_feed", "", {{PulseVirtualMic::kMakerProperty, mine}}),
        Sink(9, "speakers")},
       "speakers"},
      {"a plugged-in port before an unplugged one",
       {Sink(1, "jack", "", {}, /*available=*/false), Sink(7, "speakers")},
       "speakers"},
      {"PipeWire's ranking before age",
       {Sink(1, "hdmi", "", {{"priority.session", "600"}}),
        Sink(5, "speakers", "", {{"priority.session", "1000"}})},
       "speakers"},
      {"a sound card before a virtual sink",
       {Sink(1, "virtual", "", {{"device.class", "abstract"}}),
        Sink(5, "speakers", "", {{"device.class", "sound"}})},
       "speakers"},
      {"nothing when only ours are left", {Sink(1, "byom_media", "BYOM-Media")}, ""},
  };
  for (const FallbackCase& c : cases) {
    EXPECT_EQ(FallbackSpeaker::Choose(c.sinks, "headphones", "byom_media"), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tolvane

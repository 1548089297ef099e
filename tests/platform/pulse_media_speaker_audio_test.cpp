// The BYOM speaker the program makes on the sound server, on the run's server (PulseAudio,
// then PipeWire) and, for a restart, on a server of the same kind of the test's own.
#include "platform/audio/pulse_media_speaker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse_server.h"
#include "tests/support/premade_media_sink.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/restartable_sound_server.h"
#include "tests/support/test_values.h"

namespace tolvane::audio {
namespace {

using namespace std::chrono_literals;

using tolvane::test::Eventually;

// The sink of that name as a new connection sees it, with its maker mark.
std::optional<SinkInfo> Sink(const std::string& name) {
  PulseServer server;
  if (!server.Connect("test")) return std::nullopt;
  for (SinkInfo& sink : server.ListSinks({PulseMediaSpeaker::kMakerProperty})) {
    if (sink.name == name) return sink;
  }
  return std::nullopt;
}

std::string Maker(const SinkInfo& sink) {
  const auto it = sink.properties.find(PulseMediaSpeaker::kMakerProperty);
  return it == sink.properties.end() ? "" : it->second;
}

int64_t LoadMediaSink(const std::string& maker) {
  PulseServer server;
  if (!server.Connect("test")) return -1;
  const int64_t module = server.LoadModule(
      "module-null-sink", "sink_name=byom_media sink_properties='device.description=BYOM-Media " +
                              std::string(PulseMediaSpeaker::kMakerProperty) + "=" + maker + "'");
  server.WaitUntil([&] { return test::WithoutPremadeMediaSink::Has(server, "byom_media"); });
  return module;
}

void UnloadModule(int64_t module) {
  PulseServer server;
  if (server.Connect("test")) server.UnloadModule(static_cast<uint32_t>(module));
  Eventually([] { return !Sink("byom_media"); });
}

pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class PulseMediaSpeakerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
    premade_.emplace();
    ASSERT_FALSE(Sink("byom_media"));
  }
  void TearDown() override { premade_.reset(); }

  std::optional<test::WithoutPremadeMediaSink> premade_;
};

TEST_F(PulseMediaSpeakerTest, OpenMakesTheMarkedSinkAndCloseTakesItAway) {
  PulseMediaSpeaker speaker;
  ASSERT_TRUE(speaker.Open());
  EXPECT_TRUE(speaker.IsOpen());
  const auto sink = Sink("byom_media");
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->description, "BYOM-Media");
  EXPECT_EQ(Maker(*sink), std::to_string(getpid()));
  EXPECT_TRUE(speaker.Open()) << "a second Open keeps the one sink";
  speaker.Close();
  EXPECT_FALSE(Sink("byom_media"));
  speaker.Close();
}

// A sink left by a run that died is replaced by one of ours (taken away at the end); one
// whose maker lives, or that carries no mark (the user's), is used and left.
TEST_F(PulseMediaSpeakerTest, ALeftoverOfADeadRunIsReplacedAndALiveOneIsLeftAlone) {
  const struct {
    const char* label;
    std::string maker;
    bool replaced;
  } cases[] = {{"dead maker", std::to_string(DeadPid()), true},
               {"live maker", std::to_string(getppid()), false},
               {"the user's", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int64_t left = c.maker.empty() ? -1 : LoadMediaSink(c.maker);
    int64_t users = -1;
    if (c.maker.empty()) {
      PulseServer server;
      ASSERT_TRUE(server.Connect("test"));
      users = server.LoadModule("module-null-sink",
                                "sink_name=byom_media sink_properties=device.description=BYOM-Media");
      ASSERT_TRUE(Eventually([] { return Sink("byom_media").has_value(); }));
    }
    {
      PulseMediaSpeaker speaker;
      ASSERT_TRUE(speaker.Open());
      const auto sink = Sink("byom_media");
      ASSERT_TRUE(sink);
      EXPECT_EQ(Maker(*sink) == std::to_string(getpid()), c.replaced);
    }
    EXPECT_EQ(Sink("byom_media").has_value(), !c.replaced);
    if (!c.replaced) UnloadModule(left >= 0 ? left : users);
  }
}

TEST(PulseMediaSpeakerRestart, TheSinkIsMadeAgainAfterTheServerRestarts) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  test::RestartableSoundServer server;
  ASSERT_TRUE(server.Start());
  std::cout << "restarting " << (server.pipewire() ? "PipeWire" : "PulseAudio") << std::endl;
  PulseMediaSpeaker speaker;
  ASSERT_TRUE(speaker.Open());
  ASSERT_TRUE(Sink("byom_media"));
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(Eventually([] {
    const auto sink = Sink("byom_media");
    return sink && Maker(*sink) == std::to_string(getpid());
  })) << "made again on the new server, by itself";
  EXPECT_TRUE(Eventually([&] { return speaker.IsOpen(); }));
  speaker.Close();
  EXPECT_FALSE(Sink("byom_media"));
}

// A server that hangs under an Open, rather than restarting, keeps the sink the dropped
// connection made: it is ours still once the server answers again, and goes at the close.
TEST(PulseMediaSpeakerHang, TheSinkOfAHungServerIsStillTakenAwayAtTheClose) {
  test::PrivateSoundServer server(test::PrivateSoundServer::KindOfTheRun());
  ASSERT_TRUE(server.Start());
  test::ScopedEnv pulse("PULSE_SERVER", server.Address());
  PulseMediaSpeaker speaker;
  ASSERT_TRUE(speaker.Open());
  ASSERT_TRUE(server.Freeze());
  const bool opened = speaker.Open();
  server.Thaw();
  EXPECT_FALSE(opened) << "no answer from the hung server";
  EXPECT_TRUE(Eventually([&] { return speaker.IsOpen(); }));
  const auto sink = Sink("byom_media");
  ASSERT_TRUE(sink);
  EXPECT_EQ(Maker(*sink), std::to_string(getpid())) << "the same sink, not a new one";
  speaker.Close();
  EXPECT_TRUE(Eventually([] { return !Sink("byom_media"); }));
}

}  // namespace
}  // namespace tolvane::audio

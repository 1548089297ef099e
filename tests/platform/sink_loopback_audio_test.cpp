// The loopback that plays one sink on another, on the run's sound server (PulseAudio, then
// PipeWire): "speakers" (the default) and "byom_media".
#include "platform/audio/sink_loopback.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/pulse_server.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

namespace tolvane::audio {
namespace {

using tolvane::test::Eventually;

bool Loaded(PulseServer& server, int64_t module) {
  for (const ModuleInfo& m : server.ListModules().value_or(std::vector<ModuleInfo>{})) {
    if (m.index == module) return true;
  }
  return false;
}

int64_t LoadMarked(PulseServer& server, const std::string& mark) {
  return server.LoadModule("module-loopback",
                           "source=byom_media.monitor sink=speakers source_dont_move=true "
                           "sink_dont_move=true" + mark);
}

TEST(SinkLoopbackTest, PlaysTheSinkOnTheOtherAndGoesWhenUnloaded) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  PulseServer server;
  ASSERT_TRUE(server.Connect("test"));
  test::TonePlayer tone("byom-tone", "byom_media");
  ASSERT_TRUE(tone.Playing());
  EXPECT_LT(SinkLoopback::Load(server, "byom_media", "byom_media"), 0) << "never into itself";
  EXPECT_LT(SinkLoopback::Load(server, "byom_media", "speakers x=1"), 0) << "no extra arguments";
  const int64_t module = SinkLoopback::Load(server, "byom_media", "speakers");
  ASSERT_GE(module, 0);
  EXPECT_TRUE(SinkLoopback::IsLoaded(server, module));
  {
    test::MonitorRecorder speakers;
    ASSERT_TRUE(speakers.ok());
    EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }));
  }
  EXPECT_TRUE(SinkLoopback::Unload(server, module));
  EXPECT_TRUE(Eventually([&] { return !Loaded(server, module); }));
  EXPECT_FALSE(SinkLoopback::IsLoaded(server, module));
  EXPECT_FALSE(SinkLoopback::Unload(server, module));
}

// Only a loopback of a process that is gone is taken away: this process's own, one of a run
// still going and the user's own stay.
TEST(SinkLoopbackTest, OnlyLoopbacksOfDeadRunsAreLeftovers) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  PulseServer server;
  ASSERT_TRUE(server.Connect("test"));
  const std::string mark = std::string(" sink_input_properties=") + SinkLoopback::kMakerMark + "=";
  const int64_t left = LoadMarked(server, mark + std::to_string(dead));
  const int64_t live = LoadMarked(server, mark + std::to_string(getppid()));
  const int64_t users = LoadMarked(server, "");
  const int64_t own = SinkLoopback::Load(server, "byom_media", "speakers");
  ASSERT_GE(left, 0);
  ASSERT_GE(live, 0);
  ASSERT_GE(users, 0);
  ASSERT_GE(own, 0);
  EXPECT_FALSE(SinkLoopback::Unload(server, users)) << "not ours to take";
  EXPECT_FALSE(SinkLoopback::IsLoaded(server, live));
  EXPECT_TRUE(SinkLoopback::RemoveLeftovers(server));
  EXPECT_TRUE(Eventually([&] { return !Loaded(server, left); }));
  EXPECT_TRUE(Loaded(server, live));
  EXPECT_TRUE(Loaded(server, users));
  EXPECT_TRUE(Loaded(server, own));
  EXPECT_FALSE(SinkLoopback::RemoveLeftovers(server));
  for (const int64_t module : {live, users, own}) {
    server.UnloadModule(static_cast<uint32_t>(module));
  }
}

}  // namespace
}  // namespace tolvane::audio

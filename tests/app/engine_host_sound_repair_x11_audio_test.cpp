// A run that dies mid-cast leaves the PC's sound on its private sink; the program's next
// start gives it back, before any cast.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "engine/companions/loopback_capture.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "tests/support/tone_player.h"

namespace tolvane {
namespace {

constexpr const char* kSpeakers = "speakers";
constexpr const char* kPrivate = audio::PrivateCastSink::kSinkName;
constexpr const char* kTone = "user-tone";

// The run that dies: this test program again, capturing the PC's sound as a cast does
// until it is killed.
TEST(CastingChild, CapturesUntilKilled) {
  if (getenv("TOLVANE_CAST_CHILD") == nullptr) GTEST_SKIP() << "only run by the test below";
  Engine().buildSwitches.SetByomFeatures(false);
  LoopbackCapture capture;
  capture.Run([](const audio::PcmFormat&, const uint8_t*, size_t) { return 1; });
}

// The sink each stream plays on, by stream name.
std::map<std::string, std::string> StreamSinks(audio::PulseServer& server) {
  std::map<uint32_t, std::string> sinks;
  for (const auto& sink : server.ListSinks()) sinks[sink.index] = sink.name;
  std::map<std::string, std::string> streams;
  for (const auto& input : server.ListSinkInputs()) streams[input.name] = sinks[input.sink];
  return streams;
}

bool HasSink(audio::PulseServer& server, const std::string& name) {
  for (const auto& sink : server.ListSinks()) {
    if (sink.name == name) return true;
  }
  return false;
}

TEST(EngineHostSoundRepair, APrivateSinkLeftByARunThatDiedMidCastIsGivenBackAtStart) {
  audio::PulseServer server;
  ASSERT_TRUE(server.Connect("tolvane-test-control"));
  ASSERT_TRUE(server.SetDefaultSink(kSpeakers));
  test::TonePlayer tone(kTone);
  ASSERT_TRUE(server.WaitUntil([&] { return StreamSinks(server)[kTone] == kSpeakers; }));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TOLVANE_CAST_CHILD", "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=CastingChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool casting = server.WaitUntil(
      [&] {
        return audio::PulseServer::CurrentDefaultSinkName() == kPrivate &&
               StreamSinks(server)[kTone] == kPrivate;
      },
      std::chrono::seconds(20));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(casting) << "the child cast the PC's sound";
  ASSERT_TRUE(HasSink(server, kPrivate)) << "the killed run left its sink";

  { EngineHost host; }  // the program starts (and ends) without casting

  EXPECT_FALSE(HasSink(server, kPrivate));
  EXPECT_EQ(audio::PulseServer::CurrentDefaultSinkName(), kSpeakers);
  EXPECT_TRUE(server.WaitUntil([&] { return StreamSinks(server)[kTone] == kSpeakers; }))
      << "the user's stream plays on the user's speakers again";

  audio::PrivateCastSink::CleanUpStale(server);
  server.SetDefaultSink(kSpeakers);
}

}  // namespace
}  // namespace tolvane

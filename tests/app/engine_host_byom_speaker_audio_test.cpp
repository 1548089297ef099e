// The BYOM speaker through the program's engine host on the run's sound server (PulseAudio,
// then PipeWire): the host makes "BYOM-Media" itself when the BYOM set-up finds no such
// device, the set-up finds it and makes it the default, the viewer's sound buttons switch
// away and back, closing gives the user's speaker back and the end takes the sink away. A
// restart of the sound server leaves the program's choice as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "platform/audio/pulse_server.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/premade_media_sink.h"
#include "tests/support/pulse_query.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/restartable_sound_server.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

using test::Eventually;

std::string DefaultSink() { return audio::PulseServer::CurrentDefaultSinkName(); }

// The maker mark of the sink described "BYOM-Media", "" when there is none.
std::string MediaSinkMaker(bool* present) {
  audio::PulseServer server;
  *present = false;
  if (!server.Connect("test")) return "";
  for (const auto& sink : server.ListSinks({audio::PulseMediaSpeaker::kMakerProperty})) {
    if (sink.description != "BYOM-Media") continue;
    *present = true;
    const auto it = sink.properties.find(audio::PulseMediaSpeaker::kMakerProperty);
    return it == sink.properties.end() ? "" : it->second;
  }
  return "";
}

TEST(EngineHostByomSpeaker, MakesFindsSwitchesAndTakesAwayTheMediaSpeaker) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  test::WithoutPremadeMediaSink premade;
  {
    audio::PulseServer server;
    ASSERT_TRUE(server.Connect("test"));
    ASSERT_TRUE(server.SetDefaultSink("speakers"));
  }
  bool present = true;
  MediaSinkMaker(&present);
  ASSERT_FALSE(present);

  EngineHost::Options options;
  auto runner = std::make_shared<test::RecordingElevatedRunner>();
  options.elevation = runner;  // the camera's driver: asked for, never run
  EngineHost host(options);
  WindowEngine& engine = host;
  engine.StartByomSetup();
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }))
      << "made and taken as the default";
  EXPECT_EQ(MediaSinkMaker(&present), std::to_string(getpid()));
  EXPECT_TRUE(present);

  engine.OnViewerSound(true);
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
  engine.OnViewerSound(false);
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));

  engine.CloseByomSetup();  // the window closes
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
  host.Shutdown();
  MediaSinkMaker(&present);
  EXPECT_FALSE(present) << "taken away at the end";
}

// A run that died left its "BYOM-Media": it is no device. The host makes its own in its
// place, the set-up takes that one, and the end leaves no sink behind.
TEST(EngineHostByomSpeaker, ASpeakerLeftByADeadRunIsMadeAnew) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  test::WithoutPremadeMediaSink premade;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  {
    audio::PulseServer server;
    ASSERT_TRUE(server.Connect("test"));
    ASSERT_TRUE(server.SetDefaultSink("speakers"));
    ASSERT_GE(server.LoadModule("module-null-sink",
                                "sink_name=byom_media sink_properties='device.description=BYOM-Media " +
                                    std::string(audio::PulseMediaSpeaker::kMakerProperty) + "=" +
                                    std::to_string(dead) + "'"),
              0);
  }
  bool present = false;
  ASSERT_TRUE(Eventually([&] { return MediaSinkMaker(&present) == std::to_string(dead); }));

  EngineHost::Options options;
  options.elevation = std::make_shared<test::RecordingElevatedRunner>();
  EngineHost host(options);
  host.StartByomSetup();
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
  EXPECT_EQ(MediaSinkMaker(&present), std::to_string(getpid()));
  host.Shutdown();
  EXPECT_EQ(DefaultSink(), "speakers");
  MediaSinkMaker(&present);
  EXPECT_FALSE(present);
}

// The sound server restarts under the program: "BYOM-Media" comes back as the default, and
// what plays on it is heard on the same speaker of the user's as before.
TEST(EngineHostByomSpeaker, ASoundServerRestartKeepsTheDefaultAndTheSpeakerItPlaysOn) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  test::RestartableSoundServer server(/*speakers=*/true);
  ASSERT_TRUE(server.Start());
  std::cout << "restarting " << (server.pipewire() ? "PipeWire" : "PulseAudio") << std::endl;
  EngineHost::Options options;
  options.elevation = std::make_shared<test::RecordingElevatedRunner>();
  EngineHost host(options);
  WindowEngine& engine = host;
  engine.StartByomSetup();
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
  ASSERT_TRUE(Eventually([] {
    return test::PactlList("modules").find("module-loopback") != std::string::npos;
  })) << "playing on the user's speaker";

  ASSERT_TRUE(server.Start());  // the user's speaker comes back as the server's default
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }))
      << "the program's default again";
  {
    test::TonePlayer tone("player");
    ASSERT_TRUE(tone.Playing());
    test::MonitorRecorder speakers;
    ASSERT_TRUE(speakers.ok());
    EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }))
        << "heard on the user's speaker again";
  }
  engine.OnViewerSound(true);
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
  engine.OnViewerSound(false);
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
  engine.CloseByomSetup();
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
  host.Shutdown();
  bool present = true;
  MediaSinkMaker(&present);
  EXPECT_FALSE(present);
  EXPECT_EQ(test::PactlList("modules").find("module-loopback"), std::string::npos);
}

}  // namespace
}  // namespace tolvane

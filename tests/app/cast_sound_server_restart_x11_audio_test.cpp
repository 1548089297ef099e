// The sound server goes away under a cast (a crash, `pulseaudio -k`; on PipeWire pipewire,
// WirePlumber and pipewire-pulse), through the network window over the program's engine host,
// with a sound server of the test's own of the run's kind and the scripted panel. Back with
// the user's speaker, the cast's sound reaches the panel again and the PC stays silent, and
// "Stop Projection" leaves the sound as any cast does; gone for good, the cast goes on
// without sound and its stop returns. With the panel's BYOM on, the cast carries
// "BYOM-Media" again once the program has made it again, also when the cast's sound came
// back first.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/adts_check.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/panel_hearing.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/pulse_query.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/restartable_sound_server.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const bool kXThreads = XInitThreads() != 0;  // the cast's threads and the window's

constexpr const char* kPrivate = audio::PrivateCastSink::kSinkName;
constexpr const char* kTone = "user-tone";
// The cast's last seconds, over which its sound is counted and the PC listened to.
constexpr auto kMeasured = 4s;
// The few seconds the README promises a stop, with room for the sanitizer build.
constexpr auto kStopLimit = 5s;

std::string DefaultSink() { return audio::PulseServer::CurrentDefaultSinkName(); }

// The sink a stream plays on, asked on a connection of its own (the server restarts).
std::string SinkOfStream(const std::string& stream) {
  audio::PulseServer server;
  if (!server.Connect("tolvane-test-control")) return "";
  std::map<uint32_t, std::string> sinks;
  for (const auto& sink : server.ListSinks()) sinks[sink.index] = sink.name;
  for (const auto& input : server.ListSinkInputs()) {
    if (input.name == stream) return sinks[input.sink];
  }
  return "";
}

// The loaded modules, each as its name and arguments, sorted: a restarted server numbers
// them afresh.
std::vector<std::string> Modules() {
  std::vector<std::string> modules;
  std::istringstream lines(test::PactlList("modules"));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) modules.push_back(line.substr(tab + 1));
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}


class CastSoundServerRestart : public test::DrivenNetworkWindow {
 protected:
  void SetUp() override {
    DrivenNetworkWindow::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test sound server";
    ASSERT_TRUE(kXThreads);
    Engine().buildSwitches.SetByomFeatures(false);  // the cast takes the PC's sound privately
    sound_ = std::make_unique<test::RestartableSoundServer>(/*speakers=*/true);
    ASSERT_TRUE(sound_->Start());
    std::cout << "sound server: " << (sound_->pipewire() ? "PipeWire" : "PulseAudio")
              << std::endl;
    records_ = std::make_unique<test::PrivateRuntimeDir>();  // what is to be put back
    ASSERT_TRUE(records_->ok());

    ListenAsPanel(peer_);
    host_ = std::make_unique<EngineHost>(HostOptions());
  }

  EngineHost::Options HostOptions() {
    EngineHost::Options options;
    options.displayConfig =
        test::FakeDisplayConfig::OneScreen(DisplayWidth(d_, 0), DisplayHeight(d_, 0));
    options.elevation = std::make_shared<test::RecordingElevatedRunner>();  // never run
    // The BYOM camera and microphone the panel's BYOM enable opens need drivers.
    options.makeCamera = [camera = camera_] { return camera->MakeCamera(); };
    options.makeMic = [mic = mic_] { return mic->MakeMic(); };
    return options;
  }

  void TearDown() override {
    host_.reset();
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    peer_.Stop();
    sound_.reset();
    records_.reset();
    DrivenNetworkWindow::TearDown();
  }

  // Runs the UI loop with the network window over the host and `drive` on the driver thread;
  // then checks that the window's close ended it.
  void Run(const std::function<void()>& drive) {
    std::atomic<bool> ended{false};
    RunOver(
        *host_,
        [&] {
          drive();
          ClickOnly(CentreOf("closebtn"));
          EXPECT_TRUE(Poll([&] { return ended.load(); })) << "the window did not close";
        },
        &ended);
  }

  // Driver thread: the window connected to the panel by its typed address, once the BYOM
  // set-up has made "BYOM-Media" the default speaker and plays it on the user's.
  void ShowConnected() {
    ConnectByTypedAddress(peer_, *host_);
    ASSERT_TRUE(Poll([] { return DefaultSink() == "byom_media"; }));
    ASSERT_TRUE(Poll([] { return test::PactlList("modules").find("module-loopback") !=
                                 std::string::npos; }));
  }

  // Driver thread: a cast started with clicks, the user's tone reaching the panel through
  // the private cast sink.
  void StartCastWithSound() {
    StartCastByClicks(*host_);
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 20s)) << "the cast's sound reached the panel";
    ASSERT_TRUE(Poll([] { return SinkOfStream(kTone) == kPrivate; }));
  }

  // Driver thread: "Stop Projection"; whether the window, asked over and over, shows the cast
  // stopped within `limit` (a window held by the stop answers nothing).
  bool StopWithin(std::chrono::milliseconds limit) {
    const auto stop = CentreOf("btn_share_stop");
    const auto clicked = std::chrono::steady_clock::now();
    ClickOnly(stop);
    const auto end = clicked + limit;
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < end) {
      auto answer = std::make_shared<std::promise<bool>>();
      std::future<bool> answered = answer->get_future();
      if (!KitPostToUiThread([this, answer] {
            answer->set_value(host_->CastState() == CAST_IDLE &&
                              KitIsControlVisible(Control("btn_share_start")));
          })) {
        break;
      }
      stopped = answered.wait_until(end) == std::future_status::ready && answered.get();
      if (!stopped) std::this_thread::sleep_for(20ms);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clicked);
    std::cout << "the stop took " << ms.count() << " ms" << std::endl;
    return stopped;
  }

  // Driver thread: over the cast's last seconds, the user's tone reaches the panel and the
  // user's speaker stays silent.
  void ExpectThePanelAloneHearsTheTone() { test::ExpectThePanelAloneHearsTheTone(peer_, kMeasured); }

  bool HasCastRecord() const {
    return records_->Has("tolvane-cast-sink");
  }

  std::unique_ptr<test::RestartableSoundServer> sound_;
  std::unique_ptr<test::PrivateRuntimeDir> records_;
  test::PanelPeer peer_;
  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
  std::unique_ptr<EngineHost> host_;
};

TEST_F(CastSoundServerRestart, TheCastsSoundComesBackWithTheServerAndThePcStaysSilent) {
  Run([&] {
    ShowConnected();
    const std::vector<std::string> modulesBefore = Modules();
    auto tone = std::make_unique<test::TonePlayer>(kTone);
    ASSERT_TRUE(tone->Playing());
    StartCastWithSound();

    tone.reset();
    ASSERT_TRUE(sound_->Start()) << "the server came back with the user's speaker";
    tone = std::make_unique<test::TonePlayer>(kTone);  // the user's player starts again
    ASSERT_TRUE(tone->Playing());
    EXPECT_TRUE(test::Eventually(
        [] { return SinkOfStream(kTone) == kPrivate && DefaultSink() == kPrivate; }, 15s))
        << "the user's stream and the default are on the private sink again";

    ExpectThePanelAloneHearsTheTone();

    ASSERT_TRUE(StopWithin(kStopLimit));
    EXPECT_EQ(DefaultSink(), "byom_media") << "the default the cast began on";
    EXPECT_EQ(Modules(), modulesBefore) << "after the cast:\n"
                                        << Joined(Modules()) << "before it:\n"
                                        << Joined(modulesBefore);
    EXPECT_FALSE(test::PulseHasSink(kPrivate));
    EXPECT_FALSE(HasCastRecord());
  });
  EXPECT_EQ(DefaultSink(), "speakers") << "the close gave the user's speaker back";
}

// The panel's BYOM on, the cast captures "BYOM-Media". After the restart the program makes
// it again only after a while, so the cast's sound is back first, on the private sink; once
// "BYOM-Media" is there, the cast is as at its start: the default and the user's stream on
// it, carried to the panel, the PC silent.
TEST_F(CastSoundServerRestart, WithByomOnTheMediaSpeakerCarriesTheSoundAgainThoughItCameLast) {
  EngineHost::Options options = HostOptions();
  options.mediaSpeakerKeepPeriod = 3s;  // the cast's sound is back well before it
  host_ = std::make_unique<EngineHost>(options);
  Run([&] {
    ShowConnected();
    peer_.Send(MSG_BYOM_ENABLE);
    ASSERT_TRUE(Poll([] { return Engine().buildSwitches.micFeature.load() != 0; }));
    auto tone = std::make_unique<test::TonePlayer>(kTone);
    ASSERT_TRUE(tone->Playing());
    StartCastByClicks(*host_);
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 20s)) << "the cast's sound reached the panel";
    ASSERT_TRUE(Poll([] { return SinkOfStream(kTone) == "byom_media"; }));

    tone.reset();
    ASSERT_TRUE(sound_->Start()) << "the server came back with the user's speaker";
    tone = std::make_unique<test::TonePlayer>(kTone);
    ASSERT_TRUE(tone->Playing());
    EXPECT_TRUE(test::Eventually(
        [] { return DefaultSink() == "byom_media" && SinkOfStream(kTone) == "byom_media"; },
        15s))
        << "the default and the user's stream are on BYOM-Media again, not "
        << DefaultSink() << " and " << SinkOfStream(kTone);
    ExpectThePanelAloneHearsTheTone();
    EXPECT_TRUE(StopWithin(kStopLimit));
  });
}

// The panel's BYOM on, but "BYOM-Media" not the default: the window's set-up had no
// records folder to keep the switch in, so it made none. After the restart "BYOM-Media" is
// captured again, and the PC's sound and default go back where they were, not to
// "BYOM-Media", which nothing would play on the PC.
TEST_F(CastSoundServerRestart, WithByomOnAMediaSpeakerThatWasNotTheDefaultIsNotMadeItAfterARestart) {
  // No folder of the user's own for the records (only absolute ones count).
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "none"), state("XDG_STATE_HOME", "none"),
      home("HOME", "none");
  Run([&] {
    ConnectByTypedAddress(peer_, *host_);
    ASSERT_TRUE(host_->WaitForDeviceSetup(30s)) << "the window's set-up ran";
    ASSERT_TRUE(test::PulseHasSink("byom_media"));
    ASSERT_EQ(DefaultSink(), "speakers") << "no switch without a records folder";
    peer_.Send(MSG_BYOM_ENABLE);
    ASSERT_TRUE(Poll([] { return Engine().buildSwitches.micFeature.load() != 0; }));
    auto tone = std::make_unique<test::TonePlayer>(kTone);
    ASSERT_TRUE(tone->Playing());
    StartCastByClicks(*host_);
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 20s)) << "the cast began";
    ASSERT_EQ(SinkOfStream(kTone), "speakers");

    tone.reset();
    ASSERT_TRUE(sound_->Start()) << "the server came back with the user's speaker";
    tone = std::make_unique<test::TonePlayer>(kTone);
    ASSERT_TRUE(tone->Playing());
    EXPECT_TRUE(test::Eventually(
        [] { return test::PulseHasSink("byom_media") && !test::PulseHasSink(kPrivate); }, 15s))
        << "BYOM-Media is back and the private sink that stood in for it gone";
    EXPECT_TRUE(test::Eventually([] { return SinkOfStream(kTone) == "speakers"; }))
        << "the user's stream plays on their speaker again, not " << SinkOfStream(kTone);
    EXPECT_EQ(DefaultSink(), "speakers");
    EXPECT_TRUE(StopWithin(kStopLimit));
  });
  EXPECT_EQ(DefaultSink(), "speakers");
}

TEST_F(CastSoundServerRestart, WithTheServerGoneForGoodTheCastGoesOnAndItsStopReturns) {
  Run([&] {
    ShowConnected();
    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.Playing());
    StartCastWithSound();
    sound_->Stop();
    std::this_thread::sleep_for(1s);  // the cast tries the server a few times
    EXPECT_EQ(host_->CastState(), CAST_ACTIVE) << "the cast goes on without its sound";
    EXPECT_TRUE(StopWithin(kStopLimit)) << "the stop waited for a server that is gone";
  });
}

}  // namespace
}  // namespace tolvane

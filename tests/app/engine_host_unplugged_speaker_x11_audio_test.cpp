// The user's headset unplugged while the program runs, through the engine host on the run's
// sound server (PulseAudio, then PipeWire): "BYOM-Media" stays the default and what plays on
// it is heard on the speaker the server falls back to, idle or once a BYOM cast during which
// the headset went has ended; plugged back in, the headset plays it again. The window's
// close gives the default back to a speaker that is there, and a headset gone at the close
// is the default again once it is back, as without the program.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "engine/byom/byom_speaker_setup.h"
#include "link/msg_types.h"
#include "platform/audio/device_marks.h"
#include "platform/audio/pulse_server.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/premade_media_sink.h"
#include "tests/support/pulse_query.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

const bool kXThreads = XInitThreads() != 0;
constexpr const char* kHeadset = "headphones";
// How soon the PC's sound follows a speaker that went or came (README, "Sound servers").
constexpr auto kFollowLimit = 2s;

std::string DefaultSink() { return audio::PulseServer::CurrentDefaultSinkName(); }

bool Hears(const std::string& sink) {
  test::MonitorRecorder recorder(sink + ".monitor");
  return recorder.ok() && Eventually([&] { return recorder.HearsTone(); }, kFollowLimit);
}

// Whether the tone stays away from `sink` once a switch has settled (600 ms heard).
bool SilentOnceSettled(const std::string& sink) {
  test::MonitorRecorder recorder(sink + ".monitor");
  if (!recorder.ok()) return false;
  Eventually([&] { return recorder.Channel(0).size() >= 3 * test::MonitorRecorder::kRate / 5; });
  int loudest = 0;
  for (int16_t s : recorder.Channel(0)) loudest = std::max(loudest, std::abs(int{s}));
  return loudest < 300;
}

struct UnplugCase {
  const char* name;
  bool midCast;         // the headset goes during a BYOM cast
  bool closeUnplugged;  // the window closes while it is away
};
void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.name; }

class EngineHostSpeakerTest : public test::DrivenNetworkWindow {
 protected:
  void SetUp() override {
    DrivenNetworkWindow::SetUp();
    if (IsSkipped()) return;
    if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
    ASSERT_TRUE(kXThreads);
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    ASSERT_TRUE(server_.Connect("test"));
    PlugIn();
    ASSERT_TRUE(server_.SetDefaultSink(kHeadset)) << "the user's speaker";
    ASSERT_TRUE(peer_.Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer_.port()).c_str(), 1);
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  }
  void TearDown() override {
    peer_.Stop();
    unsetenv("TOLVANE_PANEL_PORT");
    if (headset_ >= 0) Unplug();
    server_.SetDefaultSink("speakers");
    unlink(ByomSpeakerSetup::DefaultStateFile().c_str());  // a headset kept on record
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    DrivenNetworkWindow::TearDown();
  }

  // The headset as the sound server shows one: a sink that comes and goes.
  void PlugIn() {
    headset_ = server_.LoadModule("module-null-sink", std::string("sink_name=") + kHeadset +
                                                          " rate=48000 channels=2");
    ASSERT_GE(headset_, 0);
    ASSERT_TRUE(server_.WaitUntil([&] { return audio::HasSink(server_, kHeadset); }));
  }
  void Unplug() {
    ASSERT_TRUE(server_.UnloadModule(static_cast<uint32_t>(headset_)));
    headset_ = -1;
    ASSERT_TRUE(server_.WaitUntil([&] { return !audio::HasSink(server_, kHeadset); }));
  }

  EngineHost::Options HostOptions() {
    EngineHost::Options options;  // the BYOM camera and microphone need drivers: stand-ins
    options.makeCamera = [camera = camera_] { return camera->MakeCamera(); };
    options.makeMic = [mic = mic_] { return mic->MakeMic(); };
    options.elevation = std::make_shared<test::RecordingElevatedRunner>();
    return options;
  }

  // One run of the program: its window shown, `whileOpen` once "BYOM-Media" is the
  // default, then the window closed with its close button.
  void RunWindow(const std::function<void()>& whileOpen) {
    EngineHost host(HostOptions());
    WindowEngine& engine = host;
    std::atomic<bool> ended{false};
    RunOver(
        engine,
        [&] {
          ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
          whileOpen();
          ClickOnly(CentreOf("closebtn"));
          EXPECT_TRUE(Eventually([&] { return ended.load(); })) << "the window did not close";
        },
        &ended);
    engine.Disconnect();
    engine.SetMainWindow(nullptr);
  }

  test::WithoutPremadeMediaSink premade_;  // the program makes its own, as it does at home
  audio::PulseServer server_;
  int64_t headset_ = -1;
  test::PanelPeer peer_;
  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
};

class EngineHostUnpluggedSpeaker : public EngineHostSpeakerTest,
                                   public testing::WithParamInterface<UnplugCase> {};

TEST_P(EngineHostUnpluggedSpeaker, PlaysOnTheFallbackWhileTheUsersSpeakerIsAway) {
  const UnplugCase& c = GetParam();
  {
    EngineHost host(HostOptions());
    WindowEngine& engine = host;
    std::atomic<bool> ended{false};
    RunOver(
        engine,
        [&] {
          ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
          test::TonePlayer tone("player");
          ASSERT_TRUE(tone.Playing());
          ASSERT_TRUE(Eventually([] { return Hears(kHeadset); })) << "first on the headset";

          if (c.midCast) {
            ConnectByTypedAddress(peer_, engine);
            peer_.Send(MSG_BYOM_ENABLE);
            ASSERT_TRUE(Eventually([] { return Engine().buildSwitches.micFeature.load() != 0; }));
            StartCastByClicks(engine);
            ASSERT_TRUE(peer_.WaitForCount(MSG_AUDIO_FRAME, 10, 20s)) << "the cast carries sound";
          }
          Unplug();
          if (c.midCast) {
            ClickOn("btn_share_stop");
            ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_IDLE; }));
          }
          EXPECT_TRUE(Hears("speakers")) << "heard where the server falls back to\n"
                                         << test::PactlList("sinks") << test::PactlList("modules");
          EXPECT_EQ(DefaultSink(), "byom_media") << "the media speaker stays the default";

          PlugIn();
          EXPECT_TRUE(Hears(kHeadset)) << "heard on the headset again\n"
                                       << test::PactlList("modules");
          EXPECT_TRUE(SilentOnceSettled("speakers")) << "and only there";

          if (c.closeUnplugged) {
            Unplug();
            EXPECT_TRUE(Hears("speakers"));
          }
          ClickOnly(CentreOf("closebtn"));
          EXPECT_TRUE(Eventually([&] { return ended.load(); })) << "the window did not close";
          const std::string given = c.closeUnplugged ? "speakers" : kHeadset;
          EXPECT_TRUE(Eventually([&] { return DefaultSink() == given; }))
              << "a speaker that is there: " << given << ", not " << DefaultSink();
        },
        &ended);
    engine.Disconnect();
    engine.SetMainWindow(nullptr);
  }
  EXPECT_EQ(test::PactlList("modules").find("module-loopback"), std::string::npos)
      << "the end leaves no loopback behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineHostUnpluggedSpeaker,
                         testing::Values(UnplugCase{"Idle", false, false},
                                         UnplugCase{"MidCastThenClosedUnplugged", true, true}),
                         [](const testing::TestParamInfo<UnplugCase>& info) {
                           return std::string(info.param.name);
                         });

// Gone when the window closes, the headset is still the user's speaker on its return, as
// without the program: PipeWire makes it the default again itself; PulseAudio, which
// forgot it when the program made "BYOM-Media" the default, gets it back at the next start.
TEST_F(EngineHostSpeakerTest, AHeadsetGoneAtTheCloseIsTheDefaultAgainOnItsReturn) {
  RunWindow([&] { Unplug(); });
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }))
      << "the fallback meanwhile, not " << DefaultSink();
  PlugIn();
  const auto server = server_.Identity();
  ASSERT_TRUE(server);
  if (server->name.find("on PipeWire") != std::string::npos) {
    EXPECT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }, 5s))
        << "the default again as it comes, not " << DefaultSink();
  }
  RunWindow([] {});
  EXPECT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
      << "the next start and close leave it the default, not " << DefaultSink();
}

}  // namespace
}  // namespace tolvane

// "BYOM-Media" as a speaker of this PC, through the program's engine host on the run's sound
// server (PulseAudio, then PipeWire), with the scripted panel over loopback: a tone played
// to the default is heard on "Speakers" while nothing carries it to a panel, reaches the
// panel and not "Speakers" during a BYOM cast, and is heard again after it; the viewer's
// sound buttons switch the default, and while the viewer's sound is off the panel has the
// PC's sound to itself.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "platform/audio/pulse_server.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/adts_check.h"
#include "tests/support/client_windows.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/panel_tone.h"
#include "tests/support/premade_media_sink.h"
#include "tests/support/pulse_query.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"
#include "tests/support/viewer_window.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Eventually;

const bool kXThreads = XInitThreads() != 0;
constexpr size_t kStretch = test::MonitorRecorder::kRate / 5;  // 200 ms

std::string DefaultSink() { return audio::PulseServer::CurrentDefaultSinkName(); }

// The loudest sample recorded on "Speakers" from sample `from` on.
int Loudest(test::MonitorRecorder& speakers, size_t from = 0) {
  const std::vector<int16_t> all = speakers.Channel(0);
  int loudest = 0;
  for (size_t i = from; i < all.size(); ++i) loudest = std::max(loudest, std::abs(int{all[i]}));
  return loudest;
}

// The loudest sample of 600 ms on "Speakers" once a switch has settled: the tone that
// played before it may take a moment to go.
int LoudestOnceSettled(test::MonitorRecorder& speakers) {
  if (!Eventually([&] {
        return speakers.Channel(0).size() >= kStretch && !speakers.HearsTone();
      })) {
    return Loudest(speakers);
  }
  const size_t from = speakers.Channel(0).size();
  Eventually([&] { return speakers.Channel(0).size() >= from + 3 * kStretch; });
  return Loudest(speakers, from);
}


class EngineHostMediaSpeaker : public test::DrivenNetworkWindow {
 protected:
  void SetUp() override {
    DrivenNetworkWindow::SetUp();
    if (IsSkipped()) return;
    if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
    ASSERT_TRUE(kXThreads);
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    audio::PulseServer server;
    ASSERT_TRUE(server.Connect("test"));
    ASSERT_TRUE(server.SetDefaultSink("speakers"));
    ASSERT_TRUE(peer_.Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer_.port()).c_str(), 1);
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
    // A portrait panel, so that the viewer fits the test screen's height.
    peer_.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({720, 1280})});
  }
  void TearDown() override {
    peer_.Stop();
    unsetenv("TOLVANE_PANEL_PORT");
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    DrivenNetworkWindow::TearDown();
  }

  EngineHost::Options HostOptions() {
    EngineHost::Options options;  // the BYOM camera and microphone need drivers: stand-ins
    options.makeCamera = [camera = camera_] { return camera->MakeCamera(); };
    options.makeMic = [mic = mic_] { return mic->MakeMic(); };
    options.elevation = std::make_shared<test::RecordingElevatedRunner>();
    return options;
  }

  // The reverse switch, pressed: the panel's answer opens the viewer, which shows the
  // panel's pictures and its sound overlay. Returns it.
  unsigned long OpenViewer(const std::vector<std::vector<uint8_t>>& stream) {
    const std::vector<unsigned long> before = test::ClientWindowsOf();
    ClickOn("btn_rshare_start");
    EXPECT_TRUE(peer_.WaitFor(MSG_REVERSE_REQUEST, 10s));
    for (const auto& unit : stream) {
      EXPECT_TRUE(peer_.Send({.type = MSG_VIDEO_FRAME, .payload = unit, .fragment_size = 16384}));
    }
    unsigned long viewer = 0;
    EXPECT_TRUE(Eventually([&] {
      viewer = test::NewClientWindow(before);
      return viewer != 0 && test::ShowsSoundOverlay(viewer, "media-speaker-viewer");
    })) << "no viewer";
    return viewer;
  }

  void ClickSoundButton(unsigned long viewer) {
    int x = 0, y = 0;
    ASSERT_TRUE(test::SoundButtonOnScreen(d_, viewer, &x, &y));
    Click(x, y);
  }

  test::WithoutPremadeMediaSink premade_;  // the program makes its own, as it does at home
  test::PanelPeer peer_;
  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
};

TEST_F(EngineHostMediaSpeaker, PlaysOnSpeakersUnlessACastOrTheMutedViewerCarriesIt) {
  const auto stream = test::EncodeStripedPictures(720, 1280, 1);
  ASSERT_FALSE(stream.empty());
  {
    EngineHost host(HostOptions());
    WindowEngine& engine = host;
    std::atomic<bool> ended{false};
    RunOver(
        engine,
        [&] {
          // The window's start is the BYOM set-up's.
          ASSERT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));

          // No panel: the player's tone plays on "BYOM-Media" and is heard on "Speakers".
          test::TonePlayer tone("player");
          ASSERT_TRUE(tone.Playing());
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }))
                << "idle, the PC's sound is heard";
          }

          // A BYOM cast: the panel gets the tone, "Speakers" stays silent.
          ConnectByTypedAddress(peer_, engine);
          peer_.Send(MSG_BYOM_ENABLE);
          ASSERT_TRUE(Eventually([] { return Engine().buildSwitches.micFeature.load() != 0; }));
          StartCastByClicks(engine);
          ASSERT_TRUE(peer_.WaitForCount(MSG_AUDIO_FRAME, 10, 20s)) << "the cast carries sound";
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            const size_t from = peer_.Count(MSG_AUDIO_FRAME);
            ASSERT_TRUE(peer_.WaitForCount(MSG_AUDIO_FRAME, from + 60, 10s));  // about 1.3 s
            EXPECT_TRUE(test::PanelHearsTone(peer_, from)) << "the panel hears the PC";
            EXPECT_LT(Loudest(speakers), 300) << "the PC is silent while the panel plays its sound";
          }
          ClickOn("btn_share_stop");
          ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_IDLE; }));
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }))
                << "after the cast the PC's sound is heard again";
          }

          // The viewer opens with its sound off: the PC's sound is the panel's.
          const unsigned long viewer = OpenViewer(stream);
          ASSERT_NE(viewer, 0u);
          ASSERT_TRUE(engine.ReverseProjectionActive());
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_LT(LoudestOnceSettled(speakers), 300) << "muted viewer: the PC is silent";
          }
          // Its sound on: the user's speaker is the default again.
          ClickSoundButton(viewer);
          ASSERT_TRUE(peer_.WaitFor(MSG_VIEWER_SOUND_ON, 5s));
          EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }));
          }
          // Off again: "BYOM-Media" is the default, and the PC is silent.
          ClickSoundButton(viewer);
          ASSERT_TRUE(peer_.WaitFor(MSG_VIEWER_SOUND_OFF, 5s));
          EXPECT_TRUE(Eventually([] { return DefaultSink() == "byom_media"; }));
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_LT(LoudestOnceSettled(speakers), 300) << "viewer muted again: the PC is silent";
          }

          // The panel ends the reverse projection: heard on "Speakers" again.
          peer_.Send(MSG_REVERSE_STOP);
          ASSERT_TRUE(Eventually([&] { return !engine.ReverseProjectionActive(); }));
          {
            test::MonitorRecorder speakers;
            ASSERT_TRUE(speakers.ok());
            EXPECT_TRUE(Eventually([&] { return speakers.HearsTone(); }))
                << "without a viewer the PC's sound is heard again";
          }

          // The user closes the window: the user's speaker is the default again.
          ClickOnly(CentreOf("closebtn"));
          EXPECT_TRUE(Eventually([&] { return ended.load(); })) << "the window did not close";
          EXPECT_TRUE(Eventually([] { return DefaultSink() == "speakers"; }));
        },
        &ended);
    engine.Disconnect();
    engine.SetMainWindow(nullptr);
  }
  EXPECT_EQ(test::PactlList("modules").find("module-loopback"), std::string::npos)
      << "the end leaves no loopback behind";
}

}  // namespace
}  // namespace tolvane

// The user's speaker is the one the user chose last, through the network window over the
// program's engine host, on a sound server of the test's own of the run's kind that the test
// can restart: a pick made while the program runs (idle or mid-cast, picked again after the
// program gave it back, or made while no change event reached the program) stands after the
// close, and a program that ends (closed or killed) while the server is away, or dies after a
// restart mid-cast, leaves the user's speaker to the next start. A pick after the close is
// kept where the server tells it (PipeWire's configured default); PulseAudio cannot tell a
// pick of the sink it falls back to from none, and the record wins there. The server's own
// moves (a headset it switches to as it joins) are no pick. A cast keeps its sound wherever
// a pick lands, with the panel's BYOM on too; a program started before the sound server
// sets up "BYOM-Media" once the server answers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "engine/companions/loopback_capture.h"
#include "link/msg_types.h"
#include "platform/audio/device_marks.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/fake_display_config.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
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
using test::Eventually;

const bool kXThreads = XInitThreads() != 0;
constexpr const char* kHeadset = "headphones";
constexpr const char* kChildMode = "TOLVANE_SPEAKER_CHOICE_CHILD";
constexpr const char* kMedia = "byom_media";
constexpr const char* kPrivate = audio::PrivateCastSink::kSinkName;

std::string DefaultSink() { return audio::PulseServer::CurrentDefaultSinkName(); }

// The user picks a default in the sound settings: another program. Mid-cast the cast takes
// the default back at once, so only an idle pick is waited for.
bool SetDefault(const std::string& sink, bool midCast = false) {
  return std::system(("pactl set-default-sink " + sink).c_str()) == 0 &&
         (midCast || Eventually([&] { return DefaultSink() == sink; }));
}

EngineHost::Options HostOptions(Display* d) {
  EngineHost::Options options;
  options.displayConfig =
      test::FakeDisplayConfig::OneScreen(DisplayWidth(d, 0), DisplayHeight(d, 0));
  options.elevation = std::make_shared<test::RecordingElevatedRunner>();  // never run
  return options;
}

// A connection the server tells nothing of a change of the default, as pipewire-pulse leaves
// one now and then.
class DeafToDefaults : public audio::PulseServer {
 public:
  bool Watch(audio::ServerChangeHandler handler) override {
    return PulseServer::Watch([handler](audio::ServerChange change, uint32_t index) {
      if (change != audio::ServerChange::kServer) handler(change, index);
    });
  }
};

// Whether "BYOM-Media" is played on `sink` (its loopback's target).
bool MediaLoopsTo(const std::string& sink) {
  return Eventually([&] {
    return test::PactlList("modules").find(std::string("source=") + kMedia +
                                           ".monitor sink=" + sink) != std::string::npos;
  });
}

// The run that dies: this test program again, the engine host with its BYOM speaker and,
// in "cast" mode, a capture of the PC's sound as a cast makes, until it is killed.
TEST(SpeakerChoiceChild, RunsUntilKilled) {
  const char* mode = getenv(kChildMode);
  if (mode == nullptr) GTEST_SKIP() << "only run by the tests below";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Engine().buildSwitches.SetByomFeatures(false);
  EngineHost host(HostOptions(d));
  host.StartByomSetup();
  host.WaitForDeviceSetup(30s);
  if (std::string(mode) == "cast") {
    LoopbackCapture capture;
    capture.Run([](const audio::PcmFormat&, const uint8_t*, size_t) { return 1; });
  }
  pause();
}

class SpeakerChoice;

struct ChoiceCase {
  const char* name;
  // What happens before the next start, with the headset plugged in.
  std::function<void(SpeakerChoice&)> run;
  // The default the next start and close leave, on PulseAudio and on PipeWire.
  const char* afterPulseAudio;
  const char* afterPipeWire;
};
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class SpeakerChoice : public test::DrivenNetworkWindow,
                      public testing::WithParamInterface<ChoiceCase> {
 public:
  void SetUp() override {
    DrivenNetworkWindow::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test sound server";
    ASSERT_TRUE(kXThreads);
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    sound_ = std::make_unique<test::RestartableSoundServer>(/*speakers=*/true,
                                                             /*restoreDefault=*/true);
    ASSERT_TRUE(sound_->Start());
    std::cout << "sound server: " << (sound_->pipewire() ? "PipeWire" : "PulseAudio")
              << std::endl;
    records_ = std::make_unique<test::PrivateRuntimeDir>();  // what is to be put back
    ASSERT_TRUE(records_->ok());
    ListenAsPanel(peer_);
  }

  void TearDown() override {
    if (child_ > 0) Kill();
    Engine().buildSwitches.SetByomFeatures(false);
    Engine().buildSwitches.byomEnabled = 0;
    peer_.Stop();
    sound_.reset();
    records_.reset();
    DrivenNetworkWindow::TearDown();
  }

  // The headset, as the sound server shows one: a sink that comes and goes.
  void PlugIn() {
    audio::PulseServer server;
    ASSERT_TRUE(server.Connect("headset"));
    headset_ = server.LoadModule("module-null-sink", std::string("sink_name=") + kHeadset +
                                                         " rate=48000 channels=2");
    ASSERT_GE(headset_, 0);
    ASSERT_TRUE(server.WaitUntil([&] { return audio::HasSink(server, kHeadset); }));
  }
  void Unplug() {
    audio::PulseServer server;
    ASSERT_TRUE(server.Connect("headset"));
    ASSERT_TRUE(server.UnloadModule(static_cast<uint32_t>(headset_)));
    ASSERT_TRUE(server.WaitUntil([&] { return !audio::HasSink(server, kHeadset); }));
  }
  // The server goes away and comes back (as after a crash); the headset is there again.
  void RestartServer() {
    ASSERT_TRUE(sound_->Start());
    PlugIn();
  }

  EngineHost::Options Options() {
    EngineHost::Options options = HostOptions(d_);
    // The BYOM camera and microphone the panel's BYOM enable opens need drivers.
    options.makeCamera = [camera = camera_] { return camera->MakeCamera(); };
    options.makeMic = [mic = mic_] { return mic->MakeMic(); };
    if (deafPlayback_) {
      options.mediaPlaybackConnect = []() -> std::unique_ptr<audio::PulseServer> {
        auto server = std::make_unique<DeafToDefaults>();
        if (!server->Connect("Tolvane BYOM speaker playback")) return nullptr;
        return server;
      };
    }
    return options;
  }

  // One run of the program: its window shown, `first` on the driver thread, then
  // `whileOpen` once "BYOM-Media" is the default, then the window closed with its close
  // button.
  void RunWindow(const std::function<void(EngineHost&)>& whileOpen,
                 const std::function<void()>& first = nullptr) {
    EngineHost host(Options());
    std::atomic<bool> ended{false};
    RunOver(
        host,
        [&] {
          if (first) first();
          ASSERT_TRUE(Eventually([] { return DefaultSink() == kMedia; }, 15s))
              << "the program made BYOM-Media the default, not " << DefaultSink();
          whileOpen(host);
          ClickOnly(CentreOf("closebtn"));
          EXPECT_TRUE(Eventually([&] { return ended.load(); })) << "the window did not close";
        },
        &ended);
    host.Disconnect();
    host.SetMainWindow(nullptr);
  }

  // Driver thread: the user picks `sink` in the sound settings, and BYOM-Media plays there
  // from then on (a tone played on it is heard on that sink).
  void Pick(const std::string& sink) {
    ASSERT_TRUE(SetDefault(sink));
    test::TonePlayer media("media-player", "byom_media");
    ASSERT_TRUE(media.Playing());
    test::MonitorRecorder heard(sink + ".monitor");
    ASSERT_TRUE(heard.ok());
    EXPECT_TRUE(Eventually([&] { return heard.HearsTone(); }))
        << "BYOM-Media plays on the speaker the user chose\n"
        << test::PactlList("modules");
  }

  // Driver thread: the user's player is heard on `sink`, and not on the other speaker.
  void ExpectHeardOn(const std::string& sink) {
    test::MonitorRecorder heard(sink + ".monitor");
    ASSERT_TRUE(heard.ok());
    EXPECT_TRUE(Eventually([&] { return heard.HearsTone(); }))
        << "heard on " << sink << "\n" << test::PactlList("sink-inputs")
        << test::PactlList("modules");
    const std::string other = sink == kHeadset ? "speakers" : kHeadset;
    test::MonitorRecorder silent(other + ".monitor");
    ASSERT_TRUE(silent.ok());
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(silent.HearsTone()) << "and not on " << other;
  }

  // Driver thread: connected to the panel by its typed address and casting, the PC's sound
  // on the private cast sink.
  void StartCast(EngineHost& host) {
    ConnectByTypedAddress(peer_, host);
    StartCastByClicks(host);
    ASSERT_TRUE(Eventually([] { return DefaultSink() == kPrivate; }));
  }
  // The same with the panel's BYOM on: the cast carries "BYOM-Media", the default, to the
  // panel.
  void StartByomCast(EngineHost& host) {
    ConnectByTypedAddress(peer_, host);
    peer_.Send(MSG_BYOM_ENABLE);
    ASSERT_TRUE(Eventually([] { return Engine().buildSwitches.micFeature.load() != 0; }));
    StartCastByClicks(host);
    ASSERT_TRUE(peer_.WaitFor(MSG_AUDIO_FRAME, 20s)) << "the cast's sound reached the panel";
    EXPECT_TRUE(Eventually([] { return DefaultSink() == kMedia; })) << "not " << DefaultSink();
  }
  // Driver thread, mid-cast: the user picks the headset, and the sink that carries the cast
  // (`holder`) takes the default back. On PipeWire the default the server reports moves a
  // moment after the pick is made (once the session manager applied it), so the holder
  // still reported is no sign the program saw the pick: its record of the user's speaker is.
  void PickMidCast(const char* holder = kPrivate) {
    ASSERT_TRUE(SetDefault(kHeadset, /*midCast=*/true));
    ASSERT_TRUE(Eventually([&] {
      return records_->Read("tolvane-speaker") == std::string(kHeadset) + "\n";
    })) << "the program took the headset for the user's speaker";
    EXPECT_TRUE(Eventually([&] { return DefaultSink() == holder; }))
        << "the cast keeps the PC silent on the new speaker: the default is " << DefaultSink();
  }
  void StopCast(EngineHost& host) {
    ClickOn("btn_share_stop");
    ASSERT_TRUE(Eventually([&] { return host.CastState() == CAST_IDLE; }));
  }

  // This program again as a run of the program's engine that is killed (see above), once
  // it has made `busy` the default (BYOM-Media, or the cast's private sink).
  void StartChild(const char* mode, const std::string& busy) {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      setenv(kChildMode, mode, 1);
      execl("/proc/self/exe", "child", "--gtest_filter=SpeakerChoiceChild.*",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(Eventually([&] { return DefaultSink() == busy; }, 30s))
        << "the child made " << busy << " the default, not " << DefaultSink();
  }
  void Kill() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  std::unique_ptr<test::RestartableSoundServer> sound_;
  std::unique_ptr<test::PrivateRuntimeDir> records_;
  test::PanelPeer peer_;
  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
  bool deafPlayback_ = false;  // the BYOM-Media playback is told no change of the default
  int64_t headset_ = -1;
  pid_t child_ = -1;
};

TEST_P(SpeakerChoice, TheUsersLastChoiceIsTheirSpeaker) {
  const ChoiceCase& c = GetParam();
  PlugIn();
  c.run(*this);
  RunWindow([](EngineHost&) {});  // the next start and close
  const std::string expected = sound_->pipewire() ? c.afterPipeWire : c.afterPulseAudio;
  EXPECT_TRUE(Eventually([&] { return DefaultSink() == expected; }, 5s))
      << "the user's speaker is " << expected << ", not " << DefaultSink();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeakerChoice,
    testing::Values(
        // "speakers" the default at the start; the user picks the headset while the
        // program is open.
        ChoiceCase{"PickedWhileIdle",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost&) { t.Pick(kHeadset); });
                     EXPECT_EQ(DefaultSink(), kHeadset) << "the close keeps the user's pick";
                   },
                   kHeadset, kHeadset},
        ChoiceCase{"PickedMidCast",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       t.StartCast(host);
                       t.PickMidCast();
                       t.StopCast(host);
                       EXPECT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
                           << "not " << DefaultSink();
                       t.Pick(kHeadset);
                     });
                     EXPECT_EQ(DefaultSink(), kHeadset) << "the close keeps the user's pick";
                   },
                   kHeadset, kHeadset},
        // The server restarts during a cast in which the user picked the headset: the user's
        // player, started again on the restarted server's own default, comes back to the
        // headset at the end.
        ChoiceCase{"PickedMidCastThenTheServerRestarted",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       auto tone = std::make_unique<test::TonePlayer>("user-tone");
                       ASSERT_TRUE(tone->Playing());
                       t.StartCast(host);
                       t.PickMidCast();
                       tone.reset();
                       t.RestartServer();
                       tone = std::make_unique<test::TonePlayer>("user-tone");
                       ASSERT_TRUE(tone->Playing());
                       ASSERT_TRUE(Eventually([] {
                         return DefaultSink() == audio::PrivateCastSink::kSinkName;
                       }, 15s)) << "the cast's private sink holds the PC's sound again";
                       t.StopCast(host);
                       EXPECT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
                           << "not " << DefaultSink();
                       t.ExpectHeardOn(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        // The headset the default; the server goes away while the program is open, and
        // the program ends before it comes back (its own sink gone with it).
        ChoiceCase{"ClosedWhileTheServerIsAway",
                   [](SpeakerChoice& t) {
                     ASSERT_TRUE(SetDefault(kHeadset));
                     t.RunWindow([&](EngineHost&) { t.sound_->Stop(); });
                     t.RestartServer();
                   },
                   kHeadset, kHeadset},
        ChoiceCase{"KilledWhileTheServerIsAway",
                   [](SpeakerChoice& t) {
                     ASSERT_TRUE(SetDefault(kHeadset));
                     t.StartChild("idle", "byom_media");
                     t.sound_->Stop();
                     t.Kill();
                     t.RestartServer();
                   },
                   kHeadset, kHeadset},
        // The server restarts under a cast; the run dies afterwards.
        ChoiceCase{"KilledAfterARestartMidCast",
                   [](SpeakerChoice& t) {
                     ASSERT_TRUE(SetDefault(kHeadset));
                     t.StartChild("cast", audio::PrivateCastSink::kSinkName);
                     t.RestartServer();
                     ASSERT_TRUE(Eventually([] {
                       return DefaultSink() == audio::PrivateCastSink::kSinkName &&
                              test::PulseHasSink("byom_media");
                     }, 20s)) << "the child casts again, with BYOM-Media back";
                     t.Kill();
                   },
                   kHeadset, kHeadset},
        // The headset gone at the close stays on record; the user then picks "speakers"
        // and plugs the headset in.
        ChoiceCase{"PickedAfterTheCloseThatKeptAMissingHeadset",
                   [](SpeakerChoice& t) {
                     ASSERT_TRUE(SetDefault(kHeadset));
                     t.RunWindow([&](EngineHost&) { t.Unplug(); });
                     ASSERT_TRUE(SetDefault("speakers"));
                     t.PlugIn();
                   },
                   kHeadset, "speakers"},
        // Picks of a sink the program itself made the default before (the stop of a cast
        // gives the headset back) are the user's all the same.
        ChoiceCase{"PickedAgainAfterTheCastGaveItBack",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       t.Pick(kHeadset);
                       t.StartCast(host);
                       t.StopCast(host);
                       ASSERT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
                           << "the stop gave the headset back, not " << DefaultSink();
                       t.Pick("speakers");
                       t.Pick(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        // "BYOM-Media" picked again by hand is the program's default again: the headset
        // going and coming moves only what "BYOM-Media" plays on.
        ChoiceCase{"MediaPickedAgainStaysTheDefaultAsTheHeadsetGoesAndComes",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost&) {
                       t.Pick(kHeadset);
                       ASSERT_TRUE(SetDefault(kMedia));
                       // Nothing shows when the program took it in: it plays on as before.
                       std::this_thread::sleep_for(1s);
                       t.Unplug();
                       EXPECT_TRUE(MediaLoopsTo("speakers")) << test::PactlList("modules");
                       EXPECT_EQ(DefaultSink(), kMedia) << "as the headset went";
                       t.PlugIn();
                       EXPECT_TRUE(MediaLoopsTo(kHeadset)) << test::PactlList("modules");
                       EXPECT_EQ(DefaultSink(), kMedia) << "as the headset came back";
                     });
                   },
                   kHeadset, kHeadset},
        // The headset picked mid-cast is unplugged and plugged in again: the server's
        // fallback meanwhile is nobody's pick, and the cast keeps the PC silent throughout.
        ChoiceCase{"HeadsetPickedMidCastGoesAndComesBack",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       test::TonePlayer tone("user-tone");
                       ASSERT_TRUE(tone.Playing());
                       t.StartCast(host);
                       t.PickMidCast();
                       t.Unplug();
                       EXPECT_TRUE(MediaLoopsTo("speakers")) << test::PactlList("modules");
                       std::this_thread::sleep_for(500ms);  // what the cast makes of it
                       EXPECT_EQ(DefaultSink(), kPrivate) << "the PC stays silent";
                       EXPECT_EQ(t.records_->Read("tolvane-cast-sink"), "headphones\n")
                           << "the cast gives the sound back to the headset";
                       EXPECT_EQ(t.records_->Read("tolvane-speaker"), "headphones\n");
                       t.PlugIn();
                       EXPECT_TRUE(MediaLoopsTo(kHeadset)) << test::PactlList("modules");
                       t.StopCast(host);
                       EXPECT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
                           << "not " << DefaultSink();
                       t.ExpectHeardOn(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        // The server, back from a restart, switches by itself to a headset that joins a
        // moment later (as to a Bluetooth headset: PulseAudio's module-switch-on-connect,
        // PipeWire's session manager, whose effective default moves while the configured
        // one stays): the user chose nothing, and "speakers" stays their speaker.
        ChoiceCase{"TheServerSwitchesToAHeadsetThatJoinsAfterARestart",
                   [](SpeakerChoice& t) {
                     t.Unplug();
                     t.RunWindow([&](EngineHost&) {
                       ASSERT_TRUE(t.sound_->Start());
                       ASSERT_TRUE(Eventually([] {
                         return DefaultSink() == kMedia && MediaLoopsTo("speakers");
                       }, 15s)) << "BYOM-Media is back, not " << DefaultSink();
                       if (!t.sound_->pipewire()) {
                         ASSERT_EQ(std::system("pactl load-module module-switch-on-connect "
                                               "ignore_virtual=no >/dev/null"), 0);
                       }
                       t.PlugIn();
                       if (t.sound_->pipewire()) {
                         ASSERT_EQ(std::system("pw-metadata -n default 0 default.audio.sink "
                                               "'{\"name\":\"headphones\"}' >/dev/null"), 0);
                       }
                       ASSERT_TRUE(Eventually([] { return DefaultSink() == kHeadset; }))
                           << "the server switched to the headset";
                       std::this_thread::sleep_for(1s);  // what the program makes of it
                       // It would switch to "BYOM-Media" too as the next start makes it.
                       if (!t.sound_->pipewire()) {
                         ASSERT_EQ(std::system("pactl unload-module module-switch-on-connect"), 0);
                       }
                     });
                   },
                   "speakers", "speakers"},
        // The BYOM-Media playback is told of no change of the default (as pipewire-pulse
        // now and then leaves a connection): the close still finds the user's pick.
        ChoiceCase{"APickWhoseEventNeverCame",
                   [](SpeakerChoice& t) {
                     t.deafPlayback_ = true;
                     t.RunWindow([&](EngineHost&) { ASSERT_TRUE(SetDefault(kHeadset)); });
                     t.deafPlayback_ = false;
                     EXPECT_EQ(DefaultSink(), kHeadset) << "the close keeps the user's pick";
                   },
                   kHeadset, kHeadset},
        // The panel's BYOM on: the cast carries "BYOM-Media" to the panel. A pick mid-cast
        // leaves the panel the sound, and is where "BYOM-Media" plays after the cast.
        ChoiceCase{"PickedMidCastWithByomOn",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       test::TonePlayer tone("user-tone");
                       ASSERT_TRUE(tone.Playing());
                       t.StartByomCast(host);
                       t.PickMidCast(kMedia);
                       test::ExpectThePanelAloneHearsTheTone(t.peer_, 3s, "headphones.monitor");
                       t.StopCast(host);
                       EXPECT_EQ(DefaultSink(), kMedia) << "BYOM-Media stays the default";
                       t.ExpectHeardOn(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        // A pick before such a cast keeps the panel's sound from it no more.
        ChoiceCase{"PickedBeforeACastWithByomOn",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       t.Pick(kHeadset);
                       test::TonePlayer tone("user-tone");
                       ASSERT_TRUE(tone.Playing());
                       t.StartByomCast(host);
                       test::ExpectThePanelAloneHearsTheTone(t.peer_, 3s, "headphones.monitor");
                       t.StopCast(host);
                       t.ExpectHeardOn(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        ChoiceCase{"PickedMidCastWithByomOnThenTheServerRestarted",
                   [](SpeakerChoice& t) {
                     t.RunWindow([&](EngineHost& host) {
                       auto tone = std::make_unique<test::TonePlayer>("user-tone");
                       ASSERT_TRUE(tone->Playing());
                       t.StartByomCast(host);
                       t.PickMidCast(kMedia);
                       tone.reset();
                       t.RestartServer();
                       tone = std::make_unique<test::TonePlayer>("user-tone");
                       ASSERT_TRUE(tone->Playing());
                       ASSERT_TRUE(Eventually([] { return DefaultSink() == kMedia; }, 20s))
                           << "BYOM-Media holds the PC's sound again, not " << DefaultSink();
                       test::ExpectThePanelAloneHearsTheTone(t.peer_, 3s, "headphones.monitor");
                       t.StopCast(host);
                       t.ExpectHeardOn(kHeadset);
                     });
                   },
                   kHeadset, kHeadset},
        // Started before the sound server (a login that starts the program with the
        // session): once it answers, BYOM-Media is made and the default, and picks count.
        ChoiceCase{"StartedBeforeTheSoundServer",
                   [](SpeakerChoice& t) {
                     t.sound_->Stop();
                     t.RunWindow([&](EngineHost&) { t.Pick(kHeadset); },
                                 [&] {
                                   std::this_thread::sleep_for(1s);  // up, with no server
                                   t.RestartServer();
                                 });
                   },
                   kHeadset, kHeadset},
        // The same after a run that died with "BYOM-Media" the default: its repair waits for
        // the server too, and comes before the switch.
        ChoiceCase{"StartedBeforeTheSoundServerAfterARunThatDied",
                   [](SpeakerChoice& t) {
                     ASSERT_TRUE(SetDefault(kHeadset));
                     t.StartChild("idle", kMedia);
                     t.sound_->Stop();
                     t.Kill();
                     t.RunWindow([](EngineHost&) {}, [&] {
                       std::this_thread::sleep_for(1s);
                       t.RestartServer();
                     });
                   },
                   kHeadset, kHeadset}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane

#include "engine/companions/audio_caster.h"

#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <thread>

#include "engine/cast/cast_session.h"
#include "engine/media/aac_encoder.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/adts_check.h"
#include "tests/support/pulse_query.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_sender.h"
#include "tests/support/tone_player.h"

// Against the private sound server of the test run: "Speakers" (speakers, the default) and
// "BYOM-Media" (byom_media), both 48 kHz stereo null sinks.
namespace tolvane {
namespace {

using namespace std::chrono_literals;
constexpr const char* kSpeakers = "speakers";
constexpr const char* kByom = "byom_media";
constexpr const char* kPrivate = audio::PrivateCastSink::kSinkName;
constexpr const char* kDesk = "desk";  // a mono device some tests add

// What the user's sound set-up looks like from outside.
struct SoundSetup {
  std::string defaultSink;
  std::map<std::string, bool> mute;                 // sink name -> muted
  std::map<std::string, std::string> streamSinks;   // stream name -> sink name
  bool operator==(const SoundSetup&) const = default;
};

void PrintTo(const SoundSetup& s, std::ostream* os) {
  *os << "default " << s.defaultSink << ";";
  for (const auto& [sink, muted] : s.mute) *os << " " << sink << (muted ? " muted" : "") << ",";
  for (const auto& [stream, sink] : s.streamSinks) *os << " " << stream << "->" << sink << ",";
}

class AudioCasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Connect("tolvane-test-control"));
    Engine().buildSwitches.SetByomFeatures(false);
    ResetServer();
    notifier = std::make_shared<test::RecordingNotifier>();
    mainWindow.Set(notifier);
    castState = CAST_ACTIVE;
    stopRequest = 0;
  }

  void TearDown() override {
    caster.reset();
    Engine().buildSwitches.SetByomFeatures(false);
    ResetServer();
  }

  // Every test starts from the run's initial set-up.
  void ResetServer() {
    audio::PrivateCastSink::CleanUpStale(server);
    bool haveByom = false;
    for (const auto& sink : server.ListSinks()) {
      if (sink.name == kDesk) server.UnloadModule(sink.ownerModule);
      haveByom = haveByom || sink.name == kByom;
    }
    if (!haveByom) LoadByomSink();
    server.SetDefaultSink(kSpeakers);
    server.SetSinkMute(kSpeakers, false);
    server.SetSinkMute(kByom, false);
  }

  void LoadByomSink() {
    EXPECT_GE(server.LoadModule("module-null-sink",
                                "sink_name=byom_media rate=48000 channels=2 "
                                "sink_properties=device.description=BYOM-Media"),
              0);
  }

  bool UnloadSink(const std::string& name) {
    for (const auto& sink : server.ListSinks()) {
      if (sink.name == name) return server.UnloadModule(sink.ownerModule);
    }
    return false;
  }

  void MakeCaster() {
    caster = std::make_unique<AudioCaster>(
        [this](uint16_t t, const uint8_t* d, size_t n) { return sender.Send(t, d, n); },
        castState, stopRequest, audioEnabled, mainWindow);
  }

  // The default as a new client reads it: on PipeWire this test's own connection can miss
  // a change made while another client (a tone starting) joins.
  SoundSetup Snapshot() {
    SoundSetup s;
    s.defaultSink = audio::PulseServer::CurrentDefaultSinkName();
    s.streamSinks = StreamSinks(&s.mute);
    return s;
  }

  // Stream name -> sink name; also each sink's mute state when asked.
  std::map<std::string, std::string> StreamSinks(std::map<std::string, bool>* mute = nullptr) {
    std::map<uint32_t, std::string> names;
    for (const auto& sink : server.ListSinks()) {
      if (mute) (*mute)[sink.name] = sink.mute;
      names[sink.index] = sink.name;
    }
    std::map<std::string, std::string> streams;
    for (const auto& input : server.ListSinkInputs()) streams[input.name] = names[input.sink];
    return streams;
  }

  // Whether the named stream plays on `sink` now or after the server's policy moved it: on
  // PipeWire, WirePlumber moves streams that follow the default only after it changed.
  bool StreamReaches(const std::string& stream, const std::string& sink) {
    return server.WaitUntil([&] {
      const auto streams = StreamSinks();
      const auto it = streams.find(stream);
      return it != streams.end() && it->second == sink;
    });
  }

  bool WaitFrames(size_t n) { return sender.WaitForCount(MSG_AUDIO_FRAME, n, 10s); }

  // A device the capture has just moved to may deliver silence in long blocks at first
  // (more so on a loaded machine): waits, frame batch by frame batch, until the frames
  // from message `from` on carry the tone; false when it has not come within 400 frames.
  bool WaitForTone(size_t from) {
    for (int batch = 0; batch < 8; ++batch) {
      if (!WaitFrames(sender.Count(MSG_AUDIO_FRAME) + 50)) return false;
      const auto decoded = test::DecodeAdts(sender.Joined(MSG_AUDIO_FRAME, from));
      if (decoded.ok && std::abs(test::EstimateToneHz(decoded.mono, decoded.rate) - 440.0) <= 5.0) {
        return true;
      }
    }
    return false;
  }

  // The ADTS frames sent from message `from` on, decoded: a 440 Hz tone?
  void ExpectTone(size_t from, uint32_t rate, uint32_t channels) {
    const auto decoded = test::DecodeAdts(sender.Joined(MSG_AUDIO_FRAME, from));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.rate, rate);
    EXPECT_EQ(decoded.channels, channels);
    EXPECT_NEAR(test::EstimateToneHz(decoded.mono, decoded.rate), 440.0, 5.0);
  }

  audio::PulseServer server;
  test::RecordingSender sender;
  std::shared_ptr<test::RecordingNotifier> notifier;
  NotifierSlot mainWindow;
  std::atomic<int> castState{CAST_IDLE};
  std::atomic<uint8_t> stopRequest{0};
  std::atomic<int> audioEnabled{1};
  std::unique_ptr<AudioCaster> caster;
};

TEST_F(AudioCasterTest, ToneOnTheDefaultSinkReachesThePanelAndTheSetupIsRestored) {
  for (bool speakersMuted : {false, true}) {
    SCOPED_TRACE(speakersMuted ? "speakers muted" : "speakers audible");
    const size_t mark = sender.Size();
    const size_t formatsBefore = sender.Count(MSG_AUDIO_FORMAT);
    server.SetSinkMute(kSpeakers, speakersMuted);
    test::TonePlayer tone("cast-tone");
    test::TonePlayer other("byom-tone", kByom);
    ASSERT_TRUE(tone.Playing() && other.Playing());
    const SoundSetup before = Snapshot();
    ASSERT_EQ(before.streamSinks.at("cast-tone"), kSpeakers);

    MakeCaster();
    caster->StartAudioThread(0);
    ASSERT_TRUE(WaitFrames(sender.Count(MSG_AUDIO_FRAME) + 60));  // about 1.3 s of sound
    // During the cast the PC is silent: the stream plays into the private sink.
    const SoundSetup during = Snapshot();
    EXPECT_EQ(during.defaultSink, kPrivate);
    EXPECT_EQ(during.streamSinks.at("cast-tone"), kPrivate);
    EXPECT_EQ(during.streamSinks.at("byom-tone"), kByom);
    EXPECT_EQ(during.mute.at(kSpeakers), speakersMuted);
    caster->StopAudioThread();

    EXPECT_EQ(Snapshot(), before);
    const auto messages = sender.Messages();
    ASSERT_GT(messages.size(), mark);
    ASSERT_EQ(messages[mark].type, MSG_AUDIO_FORMAT);
    EXPECT_EQ(messages[mark].payload,
              (std::vector<uint8_t>{0x14, 0, 0, 0, 2, 0, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 0, 0, 0x11,
                                    0x90, 0, 0}));
    EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), formatsBefore + 1);
    ExpectTone(mark, 48000, 2);
    EXPECT_EQ(notifier->Count(UWM_AUDIO_STARTED), speakersMuted ? 2u : 1u);
    EXPECT_EQ(notifier->Count(UWM_AUDIO_ENDED), speakersMuted ? 2u : 1u);
    caster.reset();
    // The stream still follows the default device, as it did before the cast.
    ASSERT_TRUE(server.SetDefaultSink(kByom));
    EXPECT_TRUE(StreamReaches("cast-tone", kByom));
    ASSERT_TRUE(server.SetDefaultSink(kSpeakers));
    EXPECT_TRUE(StreamReaches("cast-tone", kSpeakers));
  }
}

// The whole road: the tone goes through the panel link to the scripted panel, which gets
// the format record first and then ADTS frames that agree with it and decode to 440 Hz.
TEST_F(AudioCasterTest, ToneReachesThePanelPeerOverThePanelLink) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  TcpClient client([](TcpClient&, const LinkMessage&) {});
  ASSERT_TRUE(client.Connect(peer.address()));
  ASSERT_TRUE(peer.Accept(5s));
  for (int i = 0; i < 500 && !client.connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(client.connected());

  test::TonePlayer tone("cast-tone");
  caster = std::make_unique<AudioCaster>(
      [&client](uint16_t type, const uint8_t* data, size_t len) {
        return client.Send(type, data, static_cast<int32_t>(len));
      },
      castState, stopRequest, audioEnabled, mainWindow);
  caster->StartAudioThread(0);
  ASSERT_TRUE(peer.WaitForCount(MSG_AUDIO_FRAME, 60, 10s));
  caster->StopAudioThread();
  client.Close(true);

  std::vector<uint8_t> adts;
  std::vector<uint8_t> format;
  for (const auto& m : peer.Messages()) {
    if (m.type == MSG_AUDIO_FORMAT) {
      EXPECT_TRUE(format.empty()) << "format sent twice";
      format = m.payload;
    }
    if (m.type == MSG_AUDIO_FRAME) {
      ASSERT_FALSE(format.empty()) << "a frame before the format";
      adts.insert(adts.end(), m.payload.begin(), m.payload.end());
    }
  }
  EXPECT_EQ(format, (std::vector<uint8_t>{0x14, 0, 0, 0, 2, 0, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 0, 0,
                                          0x11, 0x90, 0, 0}));
  // The record's configuration word against the first ADTS header.
  ASSERT_GE(adts.size(), 7u);
  ASSERT_EQ(format.size(), 20u);
  EXPECT_EQ(adts[0], 0xFF);
  EXPECT_EQ((adts[2] >> 6) + 1, format[16] >> 3);                                  // object type
  EXPECT_EQ((adts[2] >> 2) & 0x0F, (format[16] & 0x07) << 1 | format[17] >> 7);     // rate index
  EXPECT_EQ((adts[2] & 1) << 2 | adts[3] >> 6, (format[17] >> 3) & 0x0F);          // channels
  const auto decoded = test::DecodeAdts(adts);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.rate, 48000u);
  EXPECT_EQ(decoded.channels, 2u);
  EXPECT_NEAR(test::EstimateToneHz(decoded.mono, decoded.rate), 440.0, 5.0);
}

TEST_F(AudioCasterTest, SwitchingTheDefaultSinkMidCastKeepsTheSoundFlowing) {
  test::TonePlayer tone("cast-tone");
  MakeCaster();
  caster->StartAudioThread(0);
  ASSERT_TRUE(WaitFrames(20));
  ASSERT_TRUE(server.SetDefaultSink(kByom));  // the user picks another device
  // A stream that starts on the new device after the switch is cast as well.
  test::TonePlayer late("late-tone", kByom, 440.0, 0.15);  // mixed with cast-tone
  const size_t mark = sender.Size();
  ASSERT_TRUE(sender.WaitForCount(MSG_AUDIO_FRAME, sender.Count(MSG_AUDIO_FRAME) + 60, 10s));
  const SoundSetup during = Snapshot();
  EXPECT_EQ(during.defaultSink, kPrivate);
  EXPECT_EQ(during.streamSinks.at("cast-tone"), kPrivate);
  EXPECT_EQ(notifier->Count(UWM_AUDIO_ENDED), 0u);
  EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), 1u);  // same format: not sent again
  caster->StopAudioThread();

  ExpectTone(mark, 48000, 2);
  EXPECT_EQ(notifier->Count(UWM_AUDIO_STARTED), 1u);
  // The user's latest choice is the default afterwards, and nothing stays on the cast sink.
  const SoundSetup after = Snapshot();
  EXPECT_EQ(after.defaultSink, kByom);
  EXPECT_EQ(after.mute.count(kPrivate), 0u);
  EXPECT_EQ(after.streamSinks.at("late-tone"), kByom);
}

TEST_F(AudioCasterTest, ByomFeatureCapturesTheByomSinkAndSendsNothingWhileItIsMuted) {
  Engine().buildSwitches.SetByomFeatures(true);
  server.SetSinkMute(kByom, true);
  test::TonePlayer byomTone("byom-tone", kByom);
  test::TonePlayer speakersTone("speakers-tone", kSpeakers, 1000.0);
  const SoundSetup before = Snapshot();
  MakeCaster();
  caster->StartAudioThread(0);
  ASSERT_TRUE(notifier->WaitFor(UWM_AUDIO_STARTED, 5s).message == UWM_AUDIO_STARTED);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sender.Size(), 0u) << "sent while the BYOM speaker is muted";
  // The user's default is not taken over while the BYOM speaker is captured.
  EXPECT_EQ(Snapshot(), before);

  ASSERT_TRUE(server.SetSinkMute(kByom, false));
  ASSERT_TRUE(WaitFrames(60));
  caster->StopAudioThread();
  ASSERT_EQ(sender.Messages()[0].type, MSG_AUDIO_FORMAT);
  ExpectTone(0, 48000, 2);  // the BYOM tone (440 Hz), not the speakers' 1000 Hz
  SoundSetup after = Snapshot();
  after.mute[kByom] = true;
  EXPECT_EQ(after, before);
}

TEST_F(AudioCasterTest, ByomFeatureWithoutAByomSinkCapturesTheDefault) {
  Engine().buildSwitches.SetByomFeatures(true);
  ASSERT_TRUE(UnloadSink(kByom));
  test::TonePlayer tone("cast-tone");
  MakeCaster();
  caster->StartAudioThread(0);
  const bool flowed = WaitFrames(30);
  const std::string defaultDuring = audio::PulseServer::CurrentDefaultSinkName();
  caster.reset();
  LoadByomSink();
  ASSERT_TRUE(flowed);
  EXPECT_EQ(defaultDuring, kPrivate);
  ExpectTone(0, 48000, 2);
}

// The captured device goes away mid-cast: capture carries on from the user's default, in
// that device's format, which goes to the panel before the first frame in it.
TEST_F(AudioCasterTest, ByomSpeakerRemovedMidCastFallsBackToTheDefaultInItsFormat) {
  ASSERT_GE(server.LoadModule("module-null-sink",
                              "sink_name=desk rate=44100 channels=1 "
                              "sink_properties=device.description=Desk"),
            0);
  ASSERT_TRUE(server.SetDefaultSink(kDesk));
  Engine().buildSwitches.SetByomFeatures(true);
  test::TonePlayer deskTone("desk-tone");
  // It follows desk-tone onto the cast sink once its device is gone.
  test::TonePlayer byomTone("byom-tone", kByom, 440.0, 0.15);
  MakeCaster();
  caster->StartAudioThread(0);
  ASSERT_TRUE(WaitFrames(20));
  EXPECT_EQ(Snapshot().defaultSink, kDesk);  // BYOM capture leaves the default alone
  ASSERT_TRUE(UnloadSink(kByom));
  ASSERT_TRUE(sender.WaitForCount(MSG_AUDIO_FORMAT, 2, 10s));
  size_t second = 0;
  const auto messages = sender.Messages();
  for (size_t i = 1; i < messages.size(); ++i) {
    if (messages[i].type == MSG_AUDIO_FORMAT) second = i;
  }
  // The server may run the device at its stream's rate rather than the one it was made
  // with; the capture takes the device as it is. It is mono either way.
  uint32_t deskRate = 0;
  for (const auto& sink : server.ListSinks()) {
    if (sink.name == kDesk) deskRate = sink.rate;
  }
  const auto record = BuildAudioFormatRecord(deskRate, 1);
  EXPECT_EQ(messages[second].payload, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_TRUE(WaitForTone(second))
      << "the fallback device's tone reaches the panel; the server then had\n"
      << test::PactlList("sinks") << test::PactlList("sink-inputs")
      << test::PactlList("source-outputs");
  EXPECT_EQ(notifier->Count(UWM_AUDIO_ENDED), 0u);
  EXPECT_EQ(Snapshot().streamSinks.at("desk-tone"), kPrivate);
  caster->StopAudioThread();
  ExpectTone(second, deskRate, 1);
  const SoundSetup after = Snapshot();
  EXPECT_EQ(after.defaultSink, kDesk);
  EXPECT_EQ(after.streamSinks.at("desk-tone"), kDesk);
  EXPECT_EQ(after.mute.count(kPrivate), 0u);
}

// The session's switch is the only one: wired as the program wires it, it stops and
// restarts the thread mid-cast, and outside a cast only records the choice.
TEST_F(AudioCasterTest, SessionSwitchStopsAndRestartsTheThreadMidCast) {
  test::TonePlayer tone("cast-tone");
  const SoundSetup before = Snapshot();
  CastSession session;
  session.mainWindow.Set(notifier);
  caster = std::make_unique<AudioCaster>(
      [this](uint16_t t, const uint8_t* d, size_t n) { return sender.Send(t, d, n); },
      session.castState, session.stopRequest, session.audioEnabled, session.mainWindow);
  CastHooks hooks;
  hooks.startAudio = [this](int delay_ms) {
    caster->StartAudioThread(delay_ms);
    return true;
  };
  hooks.stopAudio = [this] { caster->StopAudioThread(); };
  session.SetCastHooks(hooks);
  session.castState = CAST_ACTIVE;  // as while a cast runs
  session.StartAudioThread(0);
  ASSERT_TRUE(WaitFrames(10));

  session.SetAudioEnabled(0);
  EXPECT_FALSE(caster->HasThread());
  EXPECT_EQ(notifier->Count(UWM_AUDIO_ENDED), 1u);
  EXPECT_EQ(Snapshot(), before);
  session.StartAudioThread(0);  // refused while audio is off
  caster->StartAudioThread(0);  // the caster reads the same switch
  EXPECT_FALSE(caster->HasThread());

  session.SetAudioEnabled(1);
  EXPECT_TRUE(caster->HasThread());
  ASSERT_TRUE(sender.WaitForCount(MSG_AUDIO_FORMAT, 2, 10s));  // once per thread
  ASSERT_TRUE(WaitFrames(sender.Count(MSG_AUDIO_FRAME) + 10));
  session.SetAudioEnabled(1);  // no change: nothing happens
  EXPECT_EQ(notifier->Count(UWM_AUDIO_STARTED), 2u);
  session.StopAudioThread();
  EXPECT_EQ(Snapshot(), before);

  session.castState = CAST_IDLE;
  session.SetAudioEnabled(0);
  session.SetAudioEnabled(1);
  EXPECT_FALSE(caster->HasThread());
  session.SetCastHooks({});
  caster.reset();  // it reads the session's state
}

TEST_F(AudioCasterTest, StopRequestEndsTheThreadWhichKeepsItsHandleUntilStopped) {
  test::TonePlayer tone("cast-tone");
  const SoundSetup before = Snapshot();
  MakeCaster();
  caster->StartAudioThread(0);
  ASSERT_TRUE(WaitFrames(5));
  stopRequest = 1;
  ASSERT_EQ(notifier->WaitFor(UWM_AUDIO_ENDED, 5s).message, UWM_AUDIO_ENDED);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(caster->HasThread());
  caster->StartAudioThread(0);  // the ended thread's handle blocks a second one
  EXPECT_EQ(notifier->Count(UWM_AUDIO_STARTED), 1u);
  caster->StopAudioThread();
  EXPECT_FALSE(caster->HasThread());
}

TEST_F(AudioCasterTest, ThreadStartsOnlyDuringACastAndAfterItsDelay) {
  MakeCaster();
  // Not casting: the thread ends at once without a word.
  castState = CAST_IDLE;
  caster->StartAudioThread(0);
  std::this_thread::sleep_for(200ms);
  caster->StopAudioThread();
  EXPECT_TRUE(notifier->Messages().empty());

  // Stopped inside its delay: it never starts, and the stop does not wait the delay out.
  castState = CAST_ACTIVE;
  caster->StartAudioThread(60000);
  caster->StopAudioThread();
  EXPECT_TRUE(notifier->Messages().empty());

  caster->StartAudioThread(300);
  EXPECT_EQ(notifier->WaitFor(UWM_AUDIO_STARTED, 5s).message, UWM_AUDIO_STARTED);
  caster->StopAudioThread();
  EXPECT_EQ(notifier->Count(UWM_AUDIO_ENDED), 1u);
}

TEST_F(AudioCasterTest, PrivateSinkLeftByACrashedRunIsGivenBackAtStart) {
  test::TonePlayer tone("cast-tone");
  const SoundSetup before = Snapshot();
  // What a run that died mid-cast leaves: its sink as default with the user's stream on it.
  ASSERT_GE(server.LoadModule("module-null-sink",
                              "sink_name=tolvane_cast rate=48000 channels=2 "
                              "sink_properties=tolvane.restore_sink=speakers"),
            0);
  ASSERT_TRUE(server.SetDefaultSink(kPrivate));
  for (const auto& input : server.ListSinkInputs()) {
    if (input.name == "cast-tone") {
      ASSERT_TRUE(server.MoveSinkInput(input.index, kPrivate));
    }
  }
  MakeCaster();
  caster->StartAudioThread(0);
  ASSERT_TRUE(WaitFrames(20));
  int privateSinks = 0;
  for (const auto& sink : server.ListSinks()) privateSinks += sink.name == kPrivate ? 1 : 0;
  EXPECT_EQ(privateSinks, 1);
  caster->StopAudioThread();
  EXPECT_EQ(Snapshot(), before);
  ExpectTone(0, 48000, 2);
}

TEST_F(AudioCasterTest, WithoutASoundServerTheCastGoesOnSilently) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string keep = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-no-server", 1);
  MakeCaster();
  caster->StartAudioThread(0);
  const auto ended = notifier->WaitFor(UWM_AUDIO_ENDED, 5s);
  caster->StopAudioThread();
  setenv("PULSE_SERVER", keep.c_str(), 1);
  EXPECT_EQ(ended.message, UWM_AUDIO_ENDED);
  EXPECT_EQ(notifier->Count(UWM_AUDIO_STARTED), 1u);
  EXPECT_EQ(sender.Size(), 0u);
}

}  // namespace
}  // namespace tolvane

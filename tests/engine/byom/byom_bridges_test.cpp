/*
 * Drives ByomBridges directly, with fake camera and microphone devices, a RecordingSender in place
 * of the panel link, and a RecordingNotifier behind the main-window slot. The tests cover
 * enabling, open retries, in-use and release reports, blank pictures, query acks, notices turned
 * into tips, and microphone decoding. SetUp builds fresh bridges for each test and clears the BYOM
 * switches in the shared Engine() globals. The bridges' own threads poll the fakes every 10 ms, so
 * checks on what those threads do wait through Eventually, WaitForCount or WaitPolls instead of
 * asserting at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/byom/byom_bridges.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/media/pcm_player.h"
#include "link/msg_types.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/support/faac_stream.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_sender.h"
#include "tests/support/threads_refused.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Polls the condition every 5 ms until the limit passes. The final call after the loop lets a
// condition that first holds during the last sleep still pass.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

bool IsBlank(const std::vector<uint8_t>& frame) {
  // A frame counts as blank when the byte at index 16, the first after the frame's 16-byte header,
  // is 16 and the last byte is 128. A frame of 16 bytes or fewer never counts.
  return frame.size() > 16 && frame[16] == 16 && frame.back() == 128;
}

// The bridges with fake devices, a recording send and a 10 ms poll.
class ByomBridgesTest : public ::testing::Test {
 protected:
  // Every hook captures this fixture, so the bridges must not outlive it; TearDown destroys
  // bridges_ first for that reason.
  void SetUp() override {
    ResetEngine();
    window_.Set(notifier_);
    ByomHooks hooks;
    // Sends are only recorded, and the tests read them back through Count, WaitForCount and
    // Messages.
    hooks.send = [this](uint16_t t, const uint8_t* d, size_t n) { return sent_.Send(t, d, n); };
    hooks.mainWindow = &window_;
    hooks.panelConnected = [this] { return panelConnected_.load(); };
    hooks.makeCamera = [this] { return camera_->MakeCamera(); };
    hooks.makeMic = [this] { return mic_->MakeMic(); };
    // A 1 ms retry delay keeps the open-failure test, which expects seven attempts per device,
    // well inside its 5 s waits.
    hooks.openRetryDelay = 1ms;
    // WaitPolls is sized on this 10 ms interval.
    hooks.pollInterval = 10ms;
    // The 32-bit test sets this to false before any enable.
    hooks.is64BitSystem = [this] { return is64Bit_.load(); };
    bridges_ = std::make_unique<ByomBridges>(std::move(hooks));
  }
  void TearDown() override {
    // Destroying the bridges first stops their threads while the fakes and recorders they call
    // still exist. Resetting the engine afterwards keeps the next test from inheriting enabled
    // features.
    bridges_.reset();
    ResetEngine();
  }
  // Besides clearing the switches that an enable sets, this revokes reverse control. With control
  // revoked the camera thread writes blank pictures, which several tests count on.
  static void ResetEngine() {
    auto& e = Engine();
    e.buildSwitches.SetByomFeatures(false);
    e.buildSwitches.byomEnabled = 0;
    e.reverseControlState = REVERSE_CONTROL_REVOKED;
  }

  // An enable only starts the threads. Waiting until both threads run and each fake has seen an
  // open attempt means the devices are being reached before the caller's checks begin.
  void Enable() {
    ASSERT_TRUE(bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0));
    ASSERT_TRUE(Eventually([&] {
      return bridges_->camera().ThreadRuns() && bridges_->mic().ThreadRuns() &&
             camera_->OpenAttempts() > 0 && mic_->OpenAttempts() > 0;
    }));
  }
  // Waits for `n` more poll passes of the camera thread (each writes or skips one blank).
  void WaitPolls(int n) { std::this_thread::sleep_for(n * 10ms + 20ms); }

  // Gives the four big-endian bytes of the value's bits, as notice and query payloads carry their
  // code. For example, Be32(256) is {0, 0, 1, 0} and Be32(-1) is four 0xFF bytes.
  static std::vector<uint8_t> Be32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  }

  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  NotifierSlot window_;
  test::RecordingSender sent_;
  // These are atomic because the bridge threads read them through the hooks while the test thread
  // writes them.
  std::atomic<bool> panelConnected_{true};
  std::atomic<bool> is64Bit_{true};
  std::unique_ptr<ByomBridges> bridges_;
};

// An enable after a disconnect sets the feature switches again but must not start a second thread.
// The proof is that each fake has still made only one handle after a 50 ms settle.
TEST_F(ByomBridgesTest, EnableStartsBothThreadsOnlyTheFirstTime) {
  Enable();
  const auto& switches = Engine().buildSwitches;
  EXPECT_EQ(switches.cameraFeature.load(), 1);
  EXPECT_EQ(switches.micFeature.load(), 1);
  EXPECT_EQ(switches.byomEnabled.load(), 1);
  // The panel goes and comes back: the features are set again, no thread is added.
  bridges_->OnDisconnected();
  EXPECT_EQ(switches.cameraFeature.load(), 0);
  EXPECT_EQ(switches.micFeature.load(), 0);
  ASSERT_TRUE(bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0));
  EXPECT_EQ(switches.cameraFeature.load(), 1);
  EXPECT_EQ(switches.micFeature.load(), 1);
  // Each thread opens its device once; a second thread would open it again.
  EXPECT_TRUE(Eventually([&] { return camera_->HandlesMade() >= 1 && mic_->HandlesMade() >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(camera_->HandlesMade(), 1);
  EXPECT_EQ(mic_->HandlesMade(), 1);
}

// Bridge threads the system refused: none runs, and the panel's next enable tries again
// instead of counting BYOM as started.
TEST_F(ByomBridgesTest, RefusedThreadsAreTriedAgainByTheNextEnable) {
  // Both rounds run where thread creation is refused. Each round must still handle the enable,
  // leave no thread running and keep byomEnabled at 0, so the second round is a real retry and not
  // an enable already counted as done.
  const int rc = test::RunWithThreadsRefused([this] {
    for (int i = 0; i < 2; ++i) {
      if (!bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0)) return 1;
      if (bridges_->camera().ThreadRuns() || bridges_->mic().ThreadRuns()) return 2;
      if (Engine().buildSwitches.byomEnabled.load() != 0) return 3;
    }
    return 0;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: not handled, 2: a thread runs, 3: counted as started, "
                      "-1: the child died";
}

// On a 32-bit system HandleMessage still reports the enable as handled, but neither enable path
// sets a switch, starts a thread or makes a device.
TEST_F(ByomBridgesTest, EnableOnA32BitSystemChangesNothing) {
  is64Bit_ = false;
  EXPECT_TRUE(bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0));
  bridges_->OnRelayedByomEnable();
  const auto& switches = Engine().buildSwitches;
  EXPECT_EQ(switches.cameraFeature.load(), 0);
  EXPECT_EQ(switches.micFeature.load(), 0);
  EXPECT_EQ(switches.byomEnabled.load(), 0);
  EXPECT_FALSE(bridges_->camera().ThreadRuns());
  EXPECT_FALSE(bridges_->mic().ThreadRuns());
  EXPECT_EQ(camera_->HandlesMade() + mic_->HandlesMade(), 0);
}

// Two relayed enables back to back must start each thread only once.
TEST_F(ByomBridgesTest, RelayedEnableStartsOnlyAThreadThatIsNotRunning) {
  bridges_->OnRelayedByomEnable();
  bridges_->OnRelayedByomEnable();
  ASSERT_TRUE(Eventually([&] { return bridges_->camera().ThreadRuns(); }));
  // Each thread opens its device once; a second thread would open it again.
  EXPECT_TRUE(Eventually([&] { return camera_->HandlesMade() >= 1 && mic_->HandlesMade() >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(camera_->HandlesMade(), 1);
  EXPECT_EQ(mic_->HandlesMade(), 1);
  // A thread that has ended (the program stopped it) is started again by the next enable.
  bridges_->camera().StopCameraThread();
  EXPECT_FALSE(bridges_->camera().ThreadRuns());
  bridges_->OnRelayedByomEnable();
  EXPECT_TRUE(Eventually([&] { return camera_->HandlesMade() == 2; }));
  EXPECT_EQ(mic_->HandlesMade(), 1);
}

// SetOpenFailures(-1) makes every open fail. Each thread gives up after seven attempts, sends one
// release and ends, and never reports in use.
TEST_F(ByomBridgesTest, SevenOpenFailuresReportReleaseAndEndTheThreads) {
  camera_->SetOpenFailures(-1);
  mic_->SetOpenFailures(-1);
  ASSERT_TRUE(bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0));
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_RELEASED, 1, 5s));
  ASSERT_TRUE(sent_.WaitForCount(MSG_MIC_RELEASED, 1, 5s));
  EXPECT_TRUE(Eventually([&] {
    return !bridges_->camera().ThreadRuns() && !bridges_->mic().ThreadRuns();
  }));
  EXPECT_EQ(camera_->OpenAttempts(), 7);
  EXPECT_EQ(mic_->OpenAttempts(), 7);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 0u);
  // Camera video then finds a sink without a device: nothing is written.
  const uint8_t unit[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
  bridges_->HandleMessage(MSG_CAMERA_VIDEO, unit, sizeof unit);
  EXPECT_EQ(camera_->FrameCount(), 0u);
}

// A failed format read ends the camera thread after its first open, with no retry.
TEST_F(ByomBridgesTest, FormatThatCannotBeReadEndsTheCameraThread) {
  camera_->SetReadFormatFails(true);
  ASSERT_TRUE(bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0));
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_RELEASED, 1, 5s));
  EXPECT_TRUE(Eventually([&] { return !bridges_->camera().ThreadRuns(); }));
  EXPECT_EQ(camera_->OpenAttempts(), 1);
}

// Follows one camera through use, allowed control, release and reuse. While control is revoked the
// thread writes a blank every poll but reports use only once, and every frame written so far must
// be blank.
TEST_F(ByomBridgesTest, CameraUseIsReportedOnceWithBlankPicturesUntilControlIsAllowed) {
  camera_->SetInUse(true);
  Enable();
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_IN_USE, 1, 5s));
  const size_t before = camera_->FrameCount();
  ASSERT_TRUE(camera_->WaitForFrames(before + 3, 5s));
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 1u);
  for (const auto& f : camera_->Frames()) EXPECT_TRUE(IsBlank(f));
  EXPECT_FALSE(bridges_->camera().CameraReleased());

  // Control allowed: the panel's pictures take over and the blanks stop.
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  WaitPolls(5);
  const size_t settled = camera_->FrameCount();
  WaitPolls(5);
  EXPECT_EQ(camera_->FrameCount(), settled);

  // The application lets go: one release, camera video dropped, blanks again.
  camera_->SetInUse(false);
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_RELEASED, 1, 5s));
  EXPECT_TRUE(bridges_->camera().CameraReleased());
  ASSERT_TRUE(camera_->WaitForFrames(settled + 2, 5s));
  const uint8_t unit[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
  bridges_->HandleMessage(MSG_CAMERA_VIDEO, unit, sizeof unit);
  EXPECT_FALSE(bridges_->camera().HasPipeline());
  WaitPolls(3);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_RELEASED), 1u);

  // Used again: reported again, and video is taken.
  camera_->SetInUse(true);
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_IN_USE, 2, 5s));
  EXPECT_FALSE(bridges_->camera().CameraReleased());
  bridges_->HandleMessage(MSG_CAMERA_VIDEO, unit, sizeof unit);
  EXPECT_TRUE(bridges_->camera().HasPipeline());
  // The panel (re)connects: the pipeline goes, the sink stays.
  bridges_->OnPanelConnectionChanged();
  EXPECT_FALSE(bridges_->camera().HasPipeline());

  // Shutdown makes the thread send one final release, bringing the count to two. The thread has
  // stopped before Shutdown returns, since ThreadRuns is read at once with no wait.
  bridges_->Shutdown();
  EXPECT_EQ(sent_.Count(MSG_CAMERA_RELEASED), 2u);  // the thread's last word
  EXPECT_FALSE(bridges_->camera().ThreadRuns());
}

// Reports need both a connected panel and the features on. First the panel hook says disconnected,
// then OnDisconnected has cleared the features, and only a new enable brings the reports.
TEST_F(ByomBridgesTest, NothingIsReportedWhileThePanelIsAwayOrTheFeatureIsOff) {
  panelConnected_ = false;
  camera_->SetInUse(true);
  mic_->SetInUse(true);
  Enable();
  WaitPolls(5);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 0u);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 0u);
  EXPECT_EQ(camera_->FrameCount(), 0u);
  // Connected, but the panel's disconnect cleared the features.
  bridges_->OnDisconnected();
  panelConnected_ = true;
  WaitPolls(5);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 0u);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 0u);
  // A new enable brings the reports.
  bridges_->HandleMessage(MSG_BYOM_ENABLE, nullptr, 0);
  EXPECT_TRUE(sent_.WaitForCount(MSG_CAMERA_IN_USE, 1, 5s));
  EXPECT_TRUE(sent_.WaitForCount(MSG_MIC_IN_USE, 1, 5s));
}

// Microphone use is reported on changes only: idle sends nothing, one rise sends one in-use, one
// fall sends one release, and Shutdown adds a final release.
TEST_F(ByomBridgesTest, MicrophoneUseChangesAreReported) {
  Enable();
  WaitPolls(3);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 0u);
  EXPECT_EQ(sent_.Count(MSG_MIC_RELEASED), 0u);
  mic_->SetInUse(true);
  ASSERT_TRUE(sent_.WaitForCount(MSG_MIC_IN_USE, 1, 5s));
  mic_->SetInUse(false);
  ASSERT_TRUE(sent_.WaitForCount(MSG_MIC_RELEASED, 1, 5s));
  WaitPolls(3);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 1u);
  EXPECT_EQ(sent_.Count(MSG_MIC_RELEASED), 1u);
  bridges_->Shutdown();
  EXPECT_EQ(sent_.Count(MSG_MIC_RELEASED), 2u);
}

// The sound server restarts under a microphone in use: the thread makes the device again
// and the panel hears of the use again once it is back.
TEST_F(ByomBridgesTest, MicrophoneLostWithTheSoundServerIsMadeAgain) {
  // LoseDevice drops the fake's device as a restarting sound server would. The thread recovers
  // that same device, so Recoveries reaches 1 while HandlesMade stays at 1, and use is seen again.
  Enable();
  mic_->SetInUse(true);
  ASSERT_TRUE(sent_.WaitForCount(MSG_MIC_IN_USE, 1, 5s));
  mic_->LoseDevice();
  EXPECT_TRUE(Eventually([&] { return mic_->Recoveries() == 1; }));
  EXPECT_TRUE(Eventually([&] { return bridges_->mic().IsInUse(); }));
  EXPECT_EQ(mic_->HandlesMade(), 1);
}

// Only a full four-byte payload whose signed big-endian value is at least 1 is acked: 1 and 256
// are, while 0, -1, INT32_MIN, three bytes or none are not. HandleMessage still returns true for
// every case.
TEST_F(ByomBridgesTest, CameraQueryIsAcknowledgedForOneOrMore) {
  struct Case {
    std::vector<uint8_t> payload;
    bool acked;
  } cases[] = {
      {Be32(0), false},   {Be32(-1), false},        {Be32(INT32_MIN), false},
      {Be32(1), true},    {Be32(256), true},        {{0, 0, 1}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    const size_t before = sent_.Count(MSG_CAMERA_QUERY_ACK);
    EXPECT_TRUE(bridges_->HandleMessage(MSG_CAMERA_QUERY, c.payload.data(), c.payload.size()));
    EXPECT_EQ(sent_.Count(MSG_CAMERA_QUERY_ACK) - before, c.acked ? 1u : 0u)
        << "payload of " << c.payload.size() << " bytes";
  }
  // A null pointer with length 4 must still be handled. Afterwards every message sent, acks
  // included, has an empty payload.
  EXPECT_TRUE(bridges_->HandleMessage(MSG_CAMERA_QUERY, nullptr, 4));
  for (const auto& s : sent_.Messages()) EXPECT_TRUE(s.payload.empty());
}

// Each of the five notice types posts one UWM_BYOM_TIP whose wParam is the code read as signed, so
// INT32_MIN arrives as that negative value and not as 2147483648. A payload shorter than four
// bytes posts nothing.
TEST_F(ByomBridgesTest, NoticesBecomeTipsWithTheirSignedCode) {
  const uint16_t types[] = {MSG_BYOM_NOTICE_7012, MSG_BYOM_NOTICE_7015, MSG_BYOM_NOTICE_7025,
                            MSG_MIC_RELEASED, MSG_CAMERA_RELEASED};
  const int32_t codes[] = {0, -1, -6, 7, INT32_MIN};
  for (uint16_t type : types) {
    for (int32_t code : codes) {
      auto payload = Be32(code);
      const size_t before = notifier_->Count(UWM_BYOM_TIP);
      EXPECT_TRUE(bridges_->HandleMessage(type, payload.data(), payload.size()));
      auto messages = notifier_->Messages();
      ASSERT_EQ(notifier_->Count(UWM_BYOM_TIP), before + 1) << type;
      EXPECT_EQ(static_cast<intptr_t>(messages.back().wParam), code) << type;
    }
    // A notice too short for its code posts nothing.
    const uint8_t shortPayload[] = {0, 0};
    const size_t before = notifier_->Count(UWM_BYOM_TIP);
    bridges_->HandleMessage(type, shortPayload, sizeof shortPayload);
    EXPECT_EQ(notifier_->Count(UWM_BYOM_TIP), before) << type;
  }
  // Types the bridges do not take return false, including MSG_CAMERA_IN_USE, which they send but
  // do not accept.
  EXPECT_FALSE(bridges_->HandleMessage(MSG_VIDEO_FRAME, nullptr, 0));
  EXPECT_FALSE(bridges_->HandleMessage(MSG_CAMERA_IN_USE, nullptr, 0));
}

// With control allowed the thread writes no blanks of its own. The panel's release must therefore
// add exactly one blank frame, written before HandleMessage returns, since the frames are read
// with no wait.
TEST_F(ByomBridgesTest, ReleasedFromThePanelBlanksTheCamera) {
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;  // no blanks of the thread's own
  camera_->SetInUse(true);
  Enable();
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_IN_USE, 1, 5s));
  WaitPolls(2);
  const size_t before = camera_->FrameCount();
  auto payload = Be32(-5);
  bridges_->HandleMessage(MSG_CAMERA_RELEASED, payload.data(), payload.size());
  auto frames = camera_->Frames();
  ASSERT_EQ(frames.size(), before + 1);
  EXPECT_TRUE(IsBlank(frames.back()));
}

// Rechecks send nothing before enable, because no thread runs yet; after enable each recheck
// resends in-use at once. OnControlAllowed sets ByomActive and resends both reports, and
// OnControlState posts one UWM_BYOM_STATE per device with wParam 1. Once OnDisconnected clears the
// features, both control calls change nothing.
TEST_F(ByomBridgesTest, ControlMessagesAndRechecks) {
  camera_->SetInUse(true);
  mic_->SetInUse(true);
  // Before any thread runs, rechecks send nothing.
  bridges_->HandleMessage(MSG_CAMERA_RECHECK, nullptr, 0);
  bridges_->HandleMessage(MSG_MIC_RECHECK, nullptr, 0);
  EXPECT_TRUE(sent_.Messages().empty());

  Enable();
  ASSERT_TRUE(sent_.WaitForCount(MSG_CAMERA_IN_USE, 1, 5s));
  ASSERT_TRUE(sent_.WaitForCount(MSG_MIC_IN_USE, 1, 5s));
  bridges_->HandleMessage(MSG_CAMERA_RECHECK, nullptr, 0);
  bridges_->HandleMessage(MSG_MIC_RECHECK, nullptr, 0);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 2u);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 2u);

  EXPECT_EQ(bridges_->ByomActive(), 0);
  bridges_->OnControlAllowed();
  EXPECT_EQ(bridges_->ByomActive(), 1);
  EXPECT_EQ(sent_.Count(MSG_CAMERA_IN_USE), 3u);
  EXPECT_EQ(sent_.Count(MSG_MIC_IN_USE), 3u);

  // Control state: one UWM_BYOM_STATE for the microphone, one for the camera.
  bridges_->OnControlState();
  EXPECT_EQ(notifier_->Count(UWM_BYOM_STATE), 2u);
  for (const auto& m : notifier_->Messages()) {
    if (m.message == UWM_BYOM_STATE) {
      EXPECT_EQ(m.wParam, 1u);
    }
  }

  bridges_->OnDisconnected();
  EXPECT_EQ(bridges_->ByomActive(), 0);
  // Features off: control messages leave BYOM alone.
  bridges_->OnControlAllowed();
  bridges_->OnControlState();
  EXPECT_EQ(bridges_->ByomActive(), 0);
  EXPECT_EQ(notifier_->Count(UWM_BYOM_STATE), 2u);
}

// Audio sent before enable makes no decoder. After enable, each ADTS frame of the 48 kHz stereo
// sine becomes one device write of 4096 bytes, so 20 frames would give 81920 bytes.
TEST_F(ByomBridgesTest, MicrophoneAudioIsDecodedIntoTheDevice) {
  auto frames = test::EncodeSineAdts(48000, 2, 440, 0.5);
  ASSERT_GT(frames.size(), 10u);
  // No device yet: no decoder, nothing written.
  bridges_->HandleMessage(MSG_MIC_AUDIO, frames[0].data(), frames[0].size());
  EXPECT_FALSE(bridges_->mic().HasDecoder());
  Enable();
  for (const auto& f : frames) bridges_->HandleMessage(MSG_MIC_AUDIO, f.data(), f.size());
  EXPECT_TRUE(bridges_->mic().HasDecoder());
  EXPECT_TRUE(Eventually([&] { return mic_->Writes() == static_cast<int>(frames.size()); }))
      << mic_->Writes() << " of " << frames.size();
  EXPECT_EQ(mic_->BytesWritten(), static_cast<size_t>(mic_->Writes()) * 4096);
  EXPECT_EQ(mic_->LastRate(), 48000);
  EXPECT_EQ(mic_->LastChannels(), 2);
  // Empty and garbage payloads are dropped without harm.
  const int writes = mic_->Writes();
  // A zero length, a null pointer with a nonzero length, and a seven-byte payload that does not
  // decode must each be dropped without a write.
  bridges_->HandleMessage(MSG_MIC_AUDIO, frames[0].data(), 0);
  bridges_->HandleMessage(MSG_MIC_AUDIO, nullptr, 100);
  const uint8_t garbage[] = {0xFF, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00};
  bridges_->HandleMessage(MSG_MIC_AUDIO, garbage, sizeof garbage);
  EXPECT_EQ(mic_->Writes(), writes);
}

// The thread that delivers every panel message (video included) must never wait for the
// sound server: the microphone has a writer of its own, with a bounded backlog.
TEST_F(ByomBridgesTest, MicrophoneIsWrittenByItsOwnThreadWithABoundedBacklog) {
  // A 2 s stream gives more frames than kMaxQueuedBlocks plus 10, so the backlog cap is actually
  // reached.
  const auto frames = test::EncodeSineAdts(48000, 2, 440, 2.0);
  ASSERT_GT(frames.size(), PcmPlayer::kMaxQueuedBlocks + 10);
  Enable();
  for (size_t i = 0; i < 5; ++i) bridges_->HandleMessage(MSG_MIC_AUDIO, frames[i].data(), frames[i].size());
  ASSERT_TRUE(Eventually([&] { return mic_->Writes() == 5; }));
  // The device must be written on a thread other than this one, which is the thread calling
  // HandleMessage.
  ASSERT_FALSE(mic_->WrittenOn(std::this_thread::get_id()));

  // While writes are held, queuing the remaining frames must not block this thread and must keep
  // the backlog at or under the cap. Once writes resume, the backlog must drain to zero.
  mic_->HoldWrites(true);  // the sound server stops taking data
  for (size_t i = 5; i < frames.size(); ++i) {
    bridges_->HandleMessage(MSG_MIC_AUDIO, frames[i].data(), frames[i].size());
  }
  EXPECT_LE(bridges_->mic().QueuedBlocks(), PcmPlayer::kMaxQueuedBlocks);
  mic_->HoldWrites(false);
  EXPECT_TRUE(Eventually([&] { return bridges_->mic().QueuedBlocks() == 0; }));
}

}  // namespace
}  // namespace tolvane

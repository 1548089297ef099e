#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/companions/presentation_watcher.h"
#include "engine/media/scale_i420.h"
#include "engine/base/uwm.h"
#include "engine/cast/video_pipeline.h"
#include "link/msg_types.h"
#include "tests/support/recording_dongle_link.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/test_values.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class CastSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.mainWindow.Set(notifier_);
    session_.SetDongleLink(dongle_);
  }
  void TearDown() override {
    session_.StopCasting(0);
    Engine().currentPreset = 0;
  }

  CastSession session_;
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<test::RecordingDongleLink> dongle_ =
      std::make_shared<test::RecordingDongleLink>();
};

struct PresetCase {
  const char* name;
  int width, height, preset, step, fps_before;
  int expect_width, expect_height, expect_fps;
};

class ResolutionPresetTest : public CastSessionTest,
                             public ::testing::WithParamInterface<PresetCase> {};

TEST_P(ResolutionPresetTest, SetsSizeAndRate) {
  const PresetCase& c = GetParam();
  session_.SetCaptureSize(1000, 500);  // a size no preset gives
  session_.screenRecorder->SetFps(c.fps_before);
  session_.SetResolutionPreset(c.width, c.height, c.preset, c.step);
  EXPECT_EQ(session_.screenRecorder->ConfiguredWidth(), c.expect_width);
  EXPECT_EQ(session_.screenRecorder->ConfiguredHeight(), c.expect_height);
  EXPECT_EQ(session_.screenRecorder->Fps(), c.expect_fps);
  EXPECT_EQ(session_.screenRecorder->IntervalMs(), 1000 / c.expect_fps);
  EXPECT_EQ(Engine().currentPreset.load(), c.preset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolutionPresetTest,
    ::testing::Values(PresetCase{"StepDownKeepsSize", 0, 0, 0, -1, 20, 1000, 500, 15},
                      PresetCase{"SizeOnlyKeepsRate", 1280, 720, 0, 0, 20, 1280, 720, 20},
                      PresetCase{"StepUpIsCapped", 0, 0, 0, -2, 28, 1000, 500, 30},
                      PresetCase{"GivenRate", 0, 0, 0, 12, 20, 1000, 500, 12},
                      PresetCase{"Preset1", 0, 0, 1, 0, 20, 1280, 720, 10},
                      PresetCase{"Preset2", 0, 0, 2, 0, 20, 1280, 720, 10},
                      PresetCase{"Preset3IgnoresStep", 0, 0, 3, 25, 20, 1600, 900, 10},
                      PresetCase{"Preset4", 0, 0, 4, 0, 20, 1600, 900, 15},
                      PresetCase{"Preset5", 0, 0, 5, 0, 10, 1920, 1080, 20},
                      PresetCase{"OtherPresetIs5", 7, 7, 9, 0, 10, 1920, 1080, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastSessionTest, CaptureSizeBelowOneMeansTheDefault) {
  session_.SetCaptureSize(0, 900);
  EXPECT_EQ(session_.screenRecorder->ConfiguredWidth(), 1920);
  EXPECT_EQ(session_.screenRecorder->ConfiguredHeight(), 900);
  session_.SetCaptureSize(800, -1);
  EXPECT_EQ(session_.screenRecorder->ConfiguredWidth(), 800);
  EXPECT_EQ(session_.screenRecorder->ConfiguredHeight(), 1080);
}

struct RouteCase {
  const char* name;
  int mode;
  uint32_t type;
  int expected;          // what SendToReceiver returns
  bool reaches_dongle;
};

class SendToReceiverTest : public CastSessionTest,
                           public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SendToReceiverTest, RoutesByTransportMode) {
  const RouteCase& c = GetParam();
  session_.transportMode = c.mode;
  const uint8_t payload[12] = {};
  EXPECT_EQ(session_.SendToReceiver(c.type, payload, sizeof payload), c.expected);
  EXPECT_EQ(dongle_->Envelopes().size(), c.reaches_dongle ? 1u : 0u);
  if (c.reaches_dongle) {
    EXPECT_EQ(dongle_->Envelopes()[0], c.type);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendToReceiverTest,
    ::testing::Values(
        RouteCase{"NetworkWithoutPanel", TRANSPORT_NETWORK, MSG_KEY_DOWN, -1, false},
        RouteCase{"DongleTakesAnyType", TRANSPORT_DONGLE, MSG_KEY_DOWN, 12, true},
        RouteCase{"DpDropsKeyDown", TRANSPORT_DONGLE_DP, MSG_KEY_DOWN, 0, false},
        RouteCase{"DpDropsCursor", TRANSPORT_DONGLE_DP, MSG_CURSOR_POSITION, 0, false},
        RouteCase{"DpRelaysTouchDown", TRANSPORT_DONGLE_DP, MSG_TOUCH_DOWN, 12, true},
        RouteCase{"DpRelaysTouchUp", TRANSPORT_DONGLE_DP, MSG_TOUCH_UP, 12, true},
        RouteCase{"DpRelaysReverseStop", TRANSPORT_DONGLE_DP, MSG_REVERSE_STOP, 12, true},
        RouteCase{"DpRelaysPresentation", TRANSPORT_DONGLE_DP, MSG_PRESENTATION_STATE, 12, true},
        RouteCase{"DpRelaysReverseRequest", TRANSPORT_DONGLE_DP, MSG_REVERSE_REQUEST, 12, true},
        RouteCase{"DpRelaysCameraInUse", TRANSPORT_DONGLE_DP, MSG_CAMERA_IN_USE, 12, true},
        RouteCase{"DpRelaysCameraAck", TRANSPORT_DONGLE_DP, MSG_CAMERA_QUERY_ACK, 12, true},
        RouteCase{"DpRelaysCameraReleased", TRANSPORT_DONGLE_DP, MSG_CAMERA_RELEASED, 12, true},
        RouteCase{"DpRelaysMicInUse", TRANSPORT_DONGLE_DP, MSG_MIC_IN_USE, 12, true},
        RouteCase{"DpRelaysMicReleased", TRANSPORT_DONGLE_DP, MSG_MIC_RELEASED, 12, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastSessionTest, StopWhileIdleStillRecordsTheStop) {
  session_.StopCasting(1);
  EXPECT_EQ(session_.stopRequest.load(), 1);
  EXPECT_EQ(session_.castStopFlag.load(), 1);
}

TEST_F(CastSessionTest, DpStartRunsOnePresentationThreadAndNoCast) {
  std::atomic<int> presentations{0};
  std::atomic<int> cursors{0};
  CastHooks hooks;
  hooks.startPresentation = [&] { return ++presentations > 0; };
  hooks.startCursor = [&] { ++cursors; };
  session_.SetCastHooks(hooks);
  session_.transportMode = TRANSPORT_DONGLE_DP;
  session_.StartCasting(1);
  session_.StartCasting(1);
  EXPECT_EQ(presentations.load(), 1) << "a running presentation thread is kept";
  EXPECT_EQ(cursors.load(), 0);
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(notifier_->Count(UWM_CAST_STARTED), 0u);
  session_.StopCasting(0);
  session_.StartCasting(0);
  EXPECT_EQ(presentations.load(), 2) << "a new one after a stop";
  EXPECT_EQ(session_.stopRequest.load(), 0);
}

// The dongle on the display port starts and stops its casts itself; a StopCasting between
// them (its stop command, a lost panel) must not keep the next cast's presentation thread
// from running. Each cast's thread starts from "no slide show" and reports the one in front.
TEST_F(CastSessionTest, EveryDpCastRunsItsPresentationThreadAfterAStop) {
  PresentationWatcher watcher(
      &session_.stopRequest,
      PresentationWatcher::Hooks{
          [this](uint16_t type, const uint8_t* data, size_t length) {
            return session_.SendToReceiver(type, data, static_cast<uint32_t>(length));
          },
          [](int* pid) {
            *pid = 1;
            return true;
          },
          [](int) { return true; }},
      20ms);
  CastHooks hooks;
  hooks.startPresentation = [&] { return watcher.Start(); };
  hooks.stopCastWorkers = [&] { watcher.Stop(); };
  session_.SetCastHooks(hooks);
  session_.transportMode = TRANSPORT_DONGLE_DP;
  const auto reports = [this] {
    size_t n = 0;
    for (uint32_t type : dongle_->Envelopes()) n += type == MSG_PRESENTATION_STATE ? 1 : 0;
    return n;
  };
  for (size_t cast = 1; cast <= 3; ++cast) {
    session_.SendDongleCastStart(1, 1920, 1080);
    EXPECT_EQ(session_.castState.load(), CAST_ACTIVE);
    EXPECT_TRUE(test::Eventually([&] { return reports() == cast; }, 10s))
        << "cast " << cast << " told the dongle nothing";
    session_.SendDongleCastStop(1);
    session_.StopCasting(0);
    EXPECT_FALSE(watcher.running());
  }
  session_.SetCastHooks({});
}

// A primary screen that cannot be read ends each capture run at once; the runs that follow
// come ever more slowly instead of about twenty a second, each one announced anew.
TEST(CastSessionUnreadableScreen, RestartsBackOff) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  setenv("DISPLAY", ":4093", 1);  // no server: the screen source has nothing to read
  auto notifier = std::make_shared<test::RecordingNotifier>();
  {
    CastSession session;
    session.mainWindow.Set(notifier);
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
    session.StartCasting(0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(session.castState.load(), CAST_ACTIVE) << "the cast waits for its screen";
    session.StopCasting(0);
  }
  if (display != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  const size_t runs = notifier->Count(UWM_CAPTURE_SOURCE);
  EXPECT_GE(runs, 2u);
  EXPECT_LE(runs, 10u) << "runs in 3 s without a picture";
}

// Audio is switched from the UI thread, the share thread and the end of the cast at once:
// the audio thread is never started twice nor stopped when not started.
TEST_F(CastSessionTest, AudioThreadStartsAndStopsInTurnUnderContention) {
  std::atomic<int> running{0};
  std::atomic<int> faults{0};
  std::atomic<int> starts{0};
  CastHooks hooks;
  hooks.startAudio = [&](int) {
    if (running.fetch_add(1) != 0) ++faults;
    ++starts;
    return true;
  };
  hooks.stopAudio = [&] {
    if (running.fetch_sub(1) != 1) ++faults;
  };
  session_.SetCastHooks(hooks);
  session_.castState = CAST_ACTIVE;  // as while a cast runs
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if ((i + t) % 3 == 0) {
          session_.SetAudioEnabled(i % 2);
        } else if ((i + t) % 3 == 1) {
          session_.StartAudioThread(0);
        } else {
          session_.StopAudioThread();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  session_.StopAudioThread();
  session_.castState = CAST_IDLE;
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(running.load(), 0);
  EXPECT_GT(starts.load(), 0);
}

TEST_F(CastSessionTest, AudioSwitchActsOnlyWhileCasting) {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> delay{-1};
  CastHooks hooks;
  hooks.startAudio = [&](int d) {
    ++starts;
    delay = d;
    return true;
  };
  hooks.stopAudio = [&] { ++stops; };
  session_.SetCastHooks(hooks);
  session_.SetAudioEnabled(0);
  session_.SetAudioEnabled(1);
  EXPECT_EQ(starts.load(), 0) << "idle: only the switch moves";
  session_.castState = CAST_ACTIVE;
  session_.SetAudioEnabled(1);
  EXPECT_EQ(starts.load(), 0) << "unchanged switch";
  session_.SetAudioEnabled(0);
  session_.SetAudioEnabled(0);
  EXPECT_EQ(stops.load(), 0) << "nothing was started";
  session_.SetAudioEnabled(1);
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(delay.load(), 0);
  session_.SetAudioEnabled(0);
  EXPECT_EQ(stops.load(), 1);
  session_.castState = CAST_IDLE;
}

// The cast thread hangs (here in the capture-run hook) past the stop's wait. The user must
// see the cast stopped, a start meanwhile must neither hang nor pretend to cast, and once
// the thread is gone a start casts again.
TEST_F(CastSessionTest, HungCastThreadNeitherBlocksNorWedgesTheNextStart) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  CastHooks hooks;
  hooks.newCaptureRun = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  session_.SetCastHooks(hooks);
  session_.StartCasting(0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  session_.StopCasting(0);  // gives up waiting
  EXPECT_EQ(session_.castState.load(), CAST_IDLE) << "the cast is over for the user";

  session_.StartCasting(0);  // the old thread still runs: refused, and said so
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  const WindowMessage refused = notifier_->WaitFor(UWM_STOP_CASTING, 0ms);
  EXPECT_EQ(refused.message, UWM_STOP_CASTING);
  EXPECT_EQ(refused.wParam, 1u);

  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_NE(notifier_->WaitFor(UWM_CAST_ENDED, 10s).message, 0u);
  session_.StartCasting(0);
  EXPECT_EQ(session_.castState.load(), CAST_ACTIVE) << "a new cast once the old thread ended";
  session_.StopCasting(0);
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  session_.SetCastHooks({});
}

// The encoder refuses an odd size; the retry must neither hold a stop nor run for ever.
class EncoderRetryTest : public CastSessionTest {
 protected:
  ScreenRecoder recorder_{nullptr, &session_.mainWindow};
  VideoPipeline pipeline_{session_};
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(I420Size(801, 601), 128);
  I420Picture Odd() const { return I420Picture{801, 601, picture_.data()}; }
};

TEST_F(EncoderRetryTest, StopEndsTheRetry) {
  session_.stopRequest = 0;
  recorder_.run = 1;
  std::atomic<int> result{0};
  std::thread converter([&] { result = pipeline_.OnCapturedFrame(recorder_, Odd()); });
  std::this_thread::sleep_for(350ms);
  session_.stopRequest = 1;
  pipeline_.Interrupt();
  const auto t0 = std::chrono::steady_clock::now();
  converter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(notifier_->Count(UWM_STOP_CASTING), 0u) << "a stop is no failure to report";
}

// The recorder ended the run to restart it (the source changed size) while the encoder
// was still refusing: the cast thread starts the next run, so nothing may end the cast.
TEST_F(EncoderRetryTest, RunRestartEndsTheRetryWithoutEndingTheCast) {
  session_.stopRequest = 0;
  recorder_.run = 0;
  EXPECT_EQ(pipeline_.OnCapturedFrame(recorder_, Odd()), -1);
  EXPECT_EQ(notifier_->Count(UWM_STOP_CASTING), 0u) << "a restart is no failure";
  // The next run's first picture opens the encoder afresh.
  recorder_.run = 1;
  session_.formatSent = 1;  // past the handshake
  std::vector<uint8_t> even(I420Size(64, 64), 90);
  EXPECT_EQ(pipeline_.OnCapturedFrame(recorder_, I420Picture{64, 64, even.data()}), 0);
  EXPECT_EQ(dongle_->Video().size(), 1u);
  pipeline_.CloseEncoder();
}

TEST_F(EncoderRetryTest, GivesUpAndAsksToStop) {
  session_.stopRequest = 0;
  recorder_.run = 1;
  EXPECT_EQ(pipeline_.OnCapturedFrame(recorder_, Odd()), -1);
  const WindowMessage m = notifier_->WaitFor(UWM_STOP_CASTING, 0ms);
  EXPECT_EQ(m.message, UWM_STOP_CASTING);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_TRUE(dongle_->Notices().empty()) << "no format is announced for no encoder";
}

TEST_F(CastSessionTest, DpModeEncodesNothing) {
  ScreenRecoder recorder(nullptr, &session_.mainWindow);
  VideoPipeline pipeline(session_);
  std::vector<uint8_t> picture(I420Size(64, 64), 100);
  session_.stopRequest = 0;
  session_.formatSent = 1;  // past the handshake
  recorder.run = 1;
  session_.transportMode = TRANSPORT_DONGLE_DP;
  EXPECT_EQ(pipeline.OnCapturedFrame(recorder, I420Picture{64, 64, picture.data()}), 0);
  EXPECT_TRUE(dongle_->Video().empty());
  EXPECT_EQ(pipeline.rateWindow().count(), 0u);
  session_.transportMode = TRANSPORT_DONGLE;
  EXPECT_EQ(pipeline.OnCapturedFrame(recorder, I420Picture{64, 64, picture.data()}), 0);
  EXPECT_EQ(dongle_->Video().size(), 1u) << "the open dongle carries the picture";
  pipeline.CloseEncoder();
}

}  // namespace
}  // namespace tolvane

/*
 * Runs ByomBridges behind a test::ByomPanelLink, so messages travel the link to and from a
 * scripted peer instead of being called in directly. The devices are fakes and the main window is
 * a recording notifier. Tests send panel messages and use link Sync as a barrier before reading
 * switches or counts. Replies are awaited on the peer, and the Engine() switches and reverse
 * control are reset before and after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/byom/byom_bridges.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/support/byom_panel_link.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

void ResetEngine() {
  auto& e = Engine();
  e.buildSwitches.SetByomFeatures(false);
  e.buildSwitches.byomEnabled = 0;
  e.reverseControlState = REVERSE_CONTROL_REVOKED;
}

// Writes the value's bits big-endian through wire::WriteBe32, so Be32(1) is {0, 0, 0, 1}.
std::vector<uint8_t> Be32(int32_t v) {
  std::vector<uint8_t> b(4);
  wire::WriteBe32(b.data(), static_cast<uint32_t>(v));
  return b;
}

// A frame counts as blank when the first byte after its 16-byte header is 16 and its last byte is
// 128.
bool IsBlank(const std::vector<uint8_t>& frame) {
  return frame.size() > 16 && frame[16] == 16 && frame.back() == 128;
}

// The BYOM bridges on a panel link to the scripted panel, with a fake camera and microphone.
class ByomPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    window_.Set(notifier_);
    ByomHooks hooks;
    hooks.mainWindow = &window_;
    hooks.makeCamera = [this] { return camera_->MakeCamera(); };
    hooks.makeMic = [this] { return mic_->MakeMic(); };
    hooks.openRetryDelay = 1ms;
    // Polls every 20 ms, so the 5 s waits below allow about 250 passes.
    hooks.pollInterval = 20ms;
    link_ = std::make_unique<test::ByomPanelLink>(std::move(hooks));
    ASSERT_TRUE(link_->ok());
  }
  void TearDown() override {
    link_.reset();
    ResetEngine();
  }

  // Sync after the send means the enable has been handled before the caller checks the switches.
  void EnableFromThePanel() {
    ASSERT_TRUE(link_->peer().Send(MSG_BYOM_ENABLE));
    ASSERT_TRUE(link_->Sync());
  }

  std::shared_ptr<test::FakeCameraDevice> camera_ = std::make_shared<test::FakeCameraDevice>();
  std::shared_ptr<test::FakeMicDevice> mic_ = std::make_shared<test::FakeMicDevice>();
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  NotifierSlot window_;
  std::unique_ptr<test::ByomPanelLink> link_;
};

// Two enables from the panel still give one handle per device, and with control revoked the camera
// use is reported once while blanks keep coming.
TEST_F(ByomPanelTest, EnableStartsTheBridgesOnceAndUseIsReportedOnce) {
  camera_->SetInUse(true);
  EnableFromThePanel();
  EnableFromThePanel();
  auto& peer = link_->peer();
  ASSERT_TRUE(peer.WaitFor(MSG_CAMERA_IN_USE, 5s).has_value());
  // Control is not allowed: blank pictures keep coming, the report is not repeated.
  const size_t before = camera_->FrameCount();
  ASSERT_TRUE(camera_->WaitForFrames(before + 3, 5s));
  for (const auto& f : camera_->Frames()) EXPECT_TRUE(IsBlank(f));
  EXPECT_EQ(peer.Count(MSG_CAMERA_IN_USE), 1u);
  EXPECT_EQ(camera_->HandlesMade(), 1);
  EXPECT_EQ(mic_->HandlesMade(), 1);

  // The microphone's use comes and goes.
  mic_->SetInUse(true);
  ASSERT_TRUE(peer.WaitFor(MSG_MIC_IN_USE, 5s).has_value());
  mic_->SetInUse(false);
  ASSERT_TRUE(peer.WaitFor(MSG_MIC_RELEASED, 5s).has_value());

  // The panel asks again.
  ASSERT_TRUE(peer.Send(MSG_CAMERA_RECHECK));
  ASSERT_TRUE(peer.WaitFor(MSG_CAMERA_IN_USE, 5s, 1).has_value());
  ASSERT_TRUE(peer.Send(MSG_CAMERA_QUERY, Be32(1)));
  auto ack = peer.WaitFor(MSG_CAMERA_QUERY_ACK, 5s);
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(ack->payload.empty());
  // A count of 0 gets no ack. Sync ensures this query was handled before the count is read, so the
  // total stays at the one ack sent for 1.
  ASSERT_TRUE(peer.Send(MSG_CAMERA_QUERY, Be32(0)));
  ASSERT_TRUE(link_->Sync());
  EXPECT_EQ(peer.Count(MSG_CAMERA_QUERY_ACK), 1u);
}

TEST_F(ByomPanelTest, CameraVideoReachesTheCameraInItsFormat) {
  camera_->SetFormat({640, 480, 0, 0});
  camera_->SetInUse(true);
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;  // the thread writes no blanks
  EnableFromThePanel();
  auto& peer = link_->peer();
  ASSERT_TRUE(peer.WaitFor(MSG_CAMERA_IN_USE, 5s).has_value());
  ASSERT_TRUE(link_->Sync());

  const test::Yuv colors[] = {{180, 60, 200}, {40, 200, 90}};
  auto units = test::EncodeFlatPictures(320, 240, {colors[0], colors[0], colors[1], colors[1]});
  for (const auto& unit : units) ASSERT_TRUE(peer.Send(MSG_CAMERA_VIDEO, unit));
  for (const auto& c : colors) {
    EXPECT_TRUE(camera_->WaitForFrame(
        [&](const std::vector<uint8_t>& f) {
          // The 320x240 pictures must arrive at the camera's 640x480 format: a 16-byte header,
          // then 460800 bytes made of a 307200-byte Y plane, 76800 bytes of U and 76800 bytes of
          // V. Each colour is sampled inside its plane within a tolerance of 3.
          return f.size() == 16 + 460800 && std::abs(f[16 + 1000] - c.y) <= 3 &&
                 std::abs(f[16 + 307200 + 100] - c.u) <= 3 &&
                 std::abs(f[16 + 307200 + 76800 + 100] - c.v) <= 3;
        },
        10s))
        << "picture of Y " << int(c.y);
  }
  // Each header is four little-endian words: width 640, height 480, 0, and the picture size of
  // 460800.
  for (const auto& f : camera_->Frames()) {
    wire::Reader r(f.data(), f.size());
    EXPECT_EQ(r.Le32(), 640u);
    EXPECT_EQ(r.Le32(), 480u);
    EXPECT_EQ(r.Le32(), 0u);
    EXPECT_EQ(r.Le32(), 460800u);
  }

  // The application lets go: released both ways, then the panel's own release blanks the
  // camera and shows its tip.
  camera_->SetInUse(false);
  ASSERT_TRUE(peer.WaitFor(MSG_CAMERA_RELEASED, 5s).has_value());
  // The panel's own release with code -5 posts a tip carrying -5 and leaves a blank as the last
  // frame.
  ASSERT_TRUE(peer.Send(MSG_CAMERA_RELEASED, Be32(-5)));
  auto tip = notifier_->WaitFor(UWM_BYOM_TIP, 5s);
  EXPECT_EQ(static_cast<intptr_t>(tip.wParam), -5);
  EXPECT_TRUE(IsBlank(camera_->Frames().back()));
}

TEST_F(ByomPanelTest, DisconnectClearsTheFeatures) {
  EnableFromThePanel();
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 1);
  link_->peer().CloseConnection();
  // This allows up to 250 × 20 ms = 5 s for the link to notice the closed connection.
  for (int i = 0; i < 250 && Engine().buildSwitches.cameraFeature.load() != 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Engine().buildSwitches.cameraFeature.load(), 0);
  EXPECT_EQ(Engine().buildSwitches.micFeature.load(), 0);
  // The disconnect clears both features but leaves byomEnabled at 1, and BYOM is no longer active.
  EXPECT_EQ(Engine().buildSwitches.byomEnabled.load(), 1);
  EXPECT_EQ(link_->bridges().ByomActive(), 0);
}

}  // namespace
}  // namespace tolvane

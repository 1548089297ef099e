/*
 * Drives CastSession's dongle plug handling against a FakeDongle and records every window message
 * through a RecordingNotifier. Most tests call DonglePlugThread directly, so each plug pass runs
 * on the test thread. Others go through OnDongleDeviceChange or StartDonglePlugThread and wait on
 * the notifier for the message a background pass posts. Engine().dongleStatusBits is process-wide,
 * and the heartbeat test reads it, so the fixture clears it around every test. The tests expect a
 * pass with nothing to change to post nothing and send nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "engine/cast/cast_session.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "tests/peers/fake_dongle.h"
#include "tests/peers/side_channel_peer.h"
#include "tests/support/recording_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::FakeDongle;

class DonglePlugTest : public ::testing::Test {
 protected:
  // Clears the shared status bits so one test's write state cannot leak into the next, and routes
  // window messages to the recorder before any pass can post one.
  DonglePlugTest() {
    Engine().dongleStatusBits = 0;
    session.mainWindow.Set(notifier);
  }
  // Cleared again on the way out, for the tests that follow in the same process.
  ~DonglePlugTest() override { Engine().dongleStatusBits = 0; }

  std::shared_ptr<FakeDongle> dongle = std::make_shared<FakeDongle>();
  std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
  // Declared after dongle because members initialise in declaration order and the session takes
  // the dongle in its constructor.
  CastSession session{dongle};
};

TEST_F(DonglePlugTest, ArrivalOpensGreetsAndAnnounces) {
  // The first pass finds the dongle present and the client closed, so it opens the client, sends
  // one hello and posts one attached message.
  session.DonglePlugThread();
  EXPECT_TRUE(session.hidClient.IsOpen());
  test::WrittenCommand hello;
  ASSERT_TRUE(dongle->WaitForCommand(HID_CMD_HELLO, 1s, &hello));
  // The hello payload is 176 bytes long, and its first little-endian 32-bit word repeats that
  // length.
  ASSERT_EQ(hello.payload.size(), 176u);
  EXPECT_EQ(wire::ReadLe32(&hello.payload[0]), 176u);
  EXPECT_EQ(notifier->Count(UWM_DONGLE_ATTACHED), 1u);

  // A change that was not about our dongle: nothing happens.
  session.DonglePlugThread();
  // Still one message and still one hello, because the second pass found the client already open.
  EXPECT_EQ(notifier->Messages().size(), 1u);
  EXPECT_EQ(dongle->CommandsOf(HID_CMD_HELLO).size(), 1u);
}

// "Attached" follows a hello the dongle got whole, not one whose first report failed.
TEST_F(DonglePlugTest, ArrivalIsAnnouncedOnlyAfterAHelloWentOut) {
  // With the first write failing, the pass must still end with one recorded hello, one attached
  // message, and a hello as the last raw report written.
  dongle->FailWrites({HidWriteError::kOther});
  session.DonglePlugThread();
  ASSERT_EQ(notifier->Count(UWM_DONGLE_ATTACHED), 1u);
  ASSERT_EQ(dongle->CommandsOf(HID_CMD_HELLO).size(), 1u);
  const auto reports = dongle->Reports();
  ASSERT_FALSE(reports.empty());
  // The command code is read from byte 1 of each raw report.
  EXPECT_EQ(reports.back()[1], HID_CMD_HELLO) << "a hello was the last thing sent";
}

// Removal sets stopRequest and leaves castStopFlag at 0, closes the client, and leaves the fake
// with no open device.
TEST_F(DonglePlugTest, RemovalStopsTheCastClosesAndAnnounces) {
  session.DonglePlugThread();
  ASSERT_TRUE(session.hidClient.IsOpen());
  dongle->Unplug();
  session.DonglePlugThread();
  EXPECT_FALSE(session.hidClient.IsOpen());
  EXPECT_EQ(session.stopRequest.load(), 1);
  EXPECT_EQ(session.castStopFlag.load(), 0);
  EXPECT_EQ(notifier->Count(UWM_DONGLE_REMOVED), 1u);
  EXPECT_EQ(dongle->OpenDevices(), 0);
  // Missing and closed: nothing more.
  session.DonglePlugThread();
  // Only attached and removed are recorded, because the third pass finds the dongle missing and
  // the client already closed.
  EXPECT_EQ(notifier->Messages().size(), 2u);
}

TEST_F(DonglePlugTest, DeviceChangesReachTheHookAndStartAPlugPass) {
  std::vector<bool> heard;
  std::mutex mutex;
  // The hook captures locals by reference, so it is cleared before they go out of scope; the mutex
  // guards the vector against a hook call from another thread.
  session.SetDeviceChangeHook([&](bool arrived) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.push_back(arrived);
  });
  // A device change both calls the hook and starts a background plug pass, which shows up here as
  // the attached message that pass posts.
  session.OnDongleDeviceChange(true);
  EXPECT_EQ(notifier->WaitFor(UWM_DONGLE_ATTACHED, 10s).message, UWM_DONGLE_ATTACHED)
      << "the change asks for a plug pass";
  session.OnDongleDeviceChange(false);
  session.SetDeviceChangeHook(nullptr);
  // Once the hook is cleared, this change is not heard, so only true and false are recorded.
  session.OnDongleDeviceChange(false);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(DonglePlugTest, RepeatedRequestsWhileMissingAnnounceRemovalOnce) {
  session.DonglePlugThread();
  dongle->Unplug();
  // Five requests while the dongle is missing, and three more after the removal was posted, must
  // yield one removed message in total.
  for (int i = 0; i < 5; ++i) session.StartDonglePlugThread();
  EXPECT_EQ(notifier->WaitFor(UWM_DONGLE_REMOVED, 10s).message, UWM_DONGLE_REMOVED);
  for (int i = 0; i < 3; ++i) session.StartDonglePlugThread();
  // Gives any late pass time to post a second message before the count is checked.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(notifier->Count(UWM_DONGLE_REMOVED), 1u);
}

TEST_F(DonglePlugTest, HeartbeatReportsTroubleToTheWindow) {
  session.DonglePlugThread();
  using E = HidWriteError;
  // Five stalled writes in a row must set the write-pending status bit and post exactly one
  // trouble message, with wParam 0.
  dongle->FailWrites({E::kStalled, E::kStalled, E::kStalled, E::kStalled, E::kStalled});
  const uint8_t b = 1;
  for (int i = 0; i < 5; ++i) session.hidClient.Send(HID_CMD_SOURCE_KIND, &b, 1);
  EXPECT_EQ(Engine().dongleStatusBits.load() & kDongleWritePending, kDongleWritePending);
  EXPECT_EQ(notifier->Count(UWM_DONGLE_TROUBLE), 1u);
  EXPECT_EQ(notifier->WaitFor(UWM_DONGLE_TROUBLE, 1s).wParam, 0u);
}

TEST_F(DonglePlugTest, CastNoticesMoveTheStateOnlyWithoutLocalEncoding) {
  session.DonglePlugThread();
  // desktopExtended is queried at cast start and decides panelMapping: 1 for an extended desktop,
  // 0 for a mirrored one.
  session.desktopExtended = [] { return true; };
  session.SetInitialTransportMode(TRANSPORT_DONGLE);
  // Before a DP status of 1 arrives, a cast start leaves the state idle; after it, the same call
  // moves the state to active.
  session.SendDongleCastStart(1, 1920, 1080);
  EXPECT_EQ(session.castState.load(), CAST_IDLE);
  session.OnDongleStatusDp(1);
  session.SendDongleCastStart(1, 1920, 1080);
  EXPECT_EQ(session.castState.load(), CAST_ACTIVE);
  EXPECT_EQ(session.panelMapping.load(), 1) << "touches map onto the extended side";
  session.SendDongleCastStop(1);
  EXPECT_EQ(session.castState.load(), CAST_IDLE);
  session.desktopExtended = [] { return false; };
  session.SendDongleCastStart(1, 1920, 1080);
  EXPECT_EQ(session.panelMapping.load(), 0) << "a mirrored desktop maps onto the primary";
  // All four start and stop calls sent a cast notice, including the first one, which did not move
  // the state.
  EXPECT_EQ(dongle->CommandsOf(HID_CMD_CAST_NOTICE).size(), 4u);
}

TEST_F(DonglePlugTest, SideChannelDialsTheConfiguredAddress) {
  test::SideChannelPeer peer;
  const std::string target = "127.0.0.1:" + std::to_string(peer.endpoint().port);
  // The side channel reads its target from this environment variable; overwrite is 1 so a value
  // left by another test is replaced, and the plug pass then dials it.
  setenv("TOLVANE_DONGLE_LINK", target.c_str(), 1);
  session.StartDongleSideChannel();
  session.DonglePlugThread();
  EXPECT_TRUE(peer.WaitForAccepted(1, 10s));
}

}  // namespace
}  // namespace tolvane

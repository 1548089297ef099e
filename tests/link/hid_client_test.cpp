/*
 * Tests HidClient over a FakeDongle transport. The areas covered are finding and opening the
 * dongle by its report sizes and ids, dispatching reassembled commands to handlers, dropping
 * malformed reports, counting stalled writes, and the heartbeat pass that sends echoes and flags
 * silence. The fixture injects a clock read from now and counts the onTrouble and onDongleMissing
 * callbacks. Timing is therefore driven by setting now and calling HeartbeatPass by hand, except
 * in the test that runs the real heartbeat thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/dongle_records.h"
#include "link/hid_client.h"
#include "link/hid_report_header.h"
#include "tests/peers/command_collector.h"
#include "tests/peers/fake_dongle.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::CommandCollector;
using test::FakeDongle;

class HidClientTest : public ::testing::Test {
 protected:
  // Only without the heartbeat thread is the clock replaced. With the thread on, the client keeps
  // its default clock. helloInfo returns a default-constructed DongleHelloInfo.
  std::unique_ptr<HidClient> MakeClient(bool heartbeat_thread = false) {
    HidClient::Options o;
    o.transport = dongle;
    o.heartbeatThread = heartbeat_thread;
    if (!heartbeat_thread) o.clock = [this] { return now.load(); };
    o.onTrouble = [this] { ++troubles; };
    o.onDongleMissing = [this] { ++missing; };
    o.helloInfo = [] { return DongleHelloInfo{}; };
    return std::make_unique<HidClient>(o);
  }

  std::shared_ptr<FakeDongle> dongle = std::make_shared<FakeDongle>();
  // Open records this time as both the last send and the last receive. Each heartbeat check below
  // measures from 50000.
  std::atomic<uint32_t> now{50000};
  std::atomic<int> troubles{0};
  std::atomic<int> missing{0};
};

TEST_F(HidClientTest, FindsOnlyTheDongleWithFullSizeReports) {
  auto client = MakeClient();
  std::string path;
  EXPECT_TRUE(client->FindDongle(&path));
  EXPECT_EQ(path, FakeDongle::kPath);
  dongle->Unplug();
  EXPECT_FALSE(client->FindDongle(&path));
  EXPECT_EQ(path, "");
  dongle->Plug();
  // With 64-byte output reports the device no longer qualifies, so both the search and Open fail.
  dongle->SetOutputReportLength(64);
  EXPECT_FALSE(client->FindDongle());
  EXPECT_FALSE(client->Open());
  EXPECT_EQ(dongle->OpenDevices(), 0);  // probes are closed again
}

// The kernel reuses hidraw numbers: the remembered node may hold a keyboard by now.
TEST_F(HidClientTest, ARememberedNodeIsOpenedOnlyWhileItStillHoldsTheDongle) {
  auto client = MakeClient();
  ASSERT_TRUE(client->FindDongle());  // the node is remembered
  // GiveNodeTo changes the vendor and product ids the remembered node reports. Only the pair used
  // further down is accepted by the client.
  dongle->GiveNodeTo(0x1234, 0x0002);
  EXPECT_FALSE(client->Open());
  EXPECT_FALSE(client->FindDongle());
  EXPECT_TRUE(dongle->Reports().empty());
  EXPECT_EQ(dongle->OpenDevices(), 0);

  // Opening checks the device it got, also when the node changes hands after the search.
  dongle->GiveNodeTo(0x022B, 0x3001);
  ASSERT_TRUE(client->FindDongle());
  // The ids change after a successful search, so Open must check the device it actually opened.
  dongle->GiveNodeTo(0x1234, 0x0002);
  EXPECT_FALSE(client->Open());
  EXPECT_TRUE(dongle->Reports().empty());

  dongle->GiveNodeTo(0x022B, 0x3001);
  EXPECT_TRUE(client->Open());
}

TEST_F(HidClientTest, RealHidapiFindsNoDongleHere) {
  HidClient client;  // hidapi over hidraw; this machine has no USB
  EXPECT_FALSE(client.FindDongle());
  EXPECT_FALSE(client.Open());
  EXPECT_FALSE(client.IsOpen());
}

TEST_F(HidClientTest, DongleCommandsReachTheirHandlers) {
  auto client = MakeClient();
  CommandCollector got;
  client->RegisterHandler(HID_CMD_STATUS, got.Handler());
  client->RegisterHandler(HID_CMD_RELAY, got.Handler());
  client->RegisterHandler(HID_CMD_ECHO, got.Handler());
  ASSERT_TRUE(client->Open());

  std::vector<uint8_t> status(184, 0);
  wire::WriteLe32(&status[164], 1);  // dp
  dongle->SendStatus(status);
  // Relayed messages come back wrapped in an envelope of type and payload. The 9000-byte message
  // needs three reports of at most 4064 bytes, so it also tests reassembly.
  const std::vector<uint8_t> size = {0, 0, 7, 0x80, 0, 0, 4, 0x38};
  dongle->RelayPanelMessage(0x2001, size);
  std::vector<uint8_t> big(9000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  dongle->RelayPanelMessage(0x7016, big);
  // An echo with counter 9 under sequence 500. Its counter is read back at payload offset 4.
  dongle->QueueCommand(HID_CMD_ECHO, BuildDongleEcho(9), 500);
  ASSERT_TRUE(got.WaitFor(4));

  const auto e = got.Entries();
  EXPECT_EQ(e[0].command, HID_CMD_STATUS);
  EXPECT_EQ(e[0].payload, status);
  EXPECT_EQ(e[1].command, HID_CMD_RELAY);
  auto env = ParseDongleEnvelope(e[1].payload.data(), e[1].payload.size());
  ASSERT_TRUE(env);
  EXPECT_EQ(env->type, 0x2001u);
  EXPECT_EQ(std::vector<uint8_t>(env->payload, env->payload + env->length), size);
  auto env2 = ParseDongleEnvelope(e[2].payload.data(), e[2].payload.size());
  ASSERT_TRUE(env2);
  EXPECT_EQ(std::vector<uint8_t>(env2->payload, env2->payload + env2->length), big);
  EXPECT_EQ(e[3].command, HID_CMD_ECHO);
  EXPECT_EQ(wire::ReadLe32(&e[3].payload[4]), 9u);
}

TEST_F(HidClientTest, FirstRegistrationWinsAndUnhandledCommandsAreDropped) {
  auto client = MakeClient();
  CommandCollector first, second, later;
  client->RegisterHandler(HID_CMD_STATUS, first.Handler());
  client->RegisterHandler(HID_CMD_STATUS, second.Handler());
  const uint8_t b = 1;
  // A handled command returns 0 and an unhandled one returns -1. The second registration for
  // STATUS is ignored while the first stands.
  EXPECT_EQ(client->DispatchCommand(nullptr, HID_CMD_STATUS, &b, 1), 0);
  EXPECT_EQ(client->DispatchCommand(nullptr, HID_CMD_TOUCH, &b, 1), -1);
  EXPECT_EQ(first.Entries().size(), 1u);
  EXPECT_TRUE(second.Entries().empty());
  // Removing the handler frees the slot, so a later registration takes effect.
  client->RemoveHandler(HID_CMD_STATUS);
  client->RegisterHandler(HID_CMD_STATUS, later.Handler());
  client->DispatchCommand(nullptr, HID_CMD_STATUS, &b, 1);
  EXPECT_EQ(later.Entries().size(), 1u);

  // Over the link too: an unhandled command is skipped, the next one still arrives.
  ASSERT_TRUE(client->Open());
  // TOUCH has no handler and is skipped. The STATUS queued behind it must still arrive as later's
  // second entry.
  dongle->QueueCommand(HID_CMD_TOUCH, std::vector<uint8_t>(24, 1), 7);
  dongle->QueueCommand(HID_CMD_STATUS, std::vector<uint8_t>(184, 2), 8);
  ASSERT_TRUE(later.WaitFor(2));
  EXPECT_EQ(later.Entries()[1].payload, std::vector<uint8_t>(184, 2));
}

// Every read is one report, whatever its length: a short report is not joined with the
// next one, and bad reports are dropped alone.
TEST_F(HidClientTest, EachReadIsOneReportAndBadReportsAreDropped) {
  auto client = MakeClient();
  CommandCollector got;
  client->RegisterHandler(HID_CMD_STATUS, got.Handler());
  ASSERT_TRUE(client->Open());

  // A report just long enough for its head and a 3-byte chunk, then a full-size one.
  auto short_report = FakeDongle::SplitIntoReports(HID_CMD_STATUS, {1, 2, 3}, 10)[0];
  short_report.resize(kHidReportHeaderSize + 3);
  dongle->QueueRead(short_report);
  dongle->QueueRead(FakeDongle::SplitIntoReports(HID_CMD_STATUS, {4, 5}, 11)[0]);
  // Shorter than a head: dropped.
  dongle->QueueRead({short_report.begin(), short_report.begin() + 10});
  // An empty read sits between the reports and must not disturb what comes after it.
  dongle->QueueTimeout();
  // Without the magic: dropped.
  auto bad = FakeDongle::SplitIntoReports(HID_CMD_STATUS, {9}, 12)[0];
  // Offset 4 lies inside the six-byte magic at offsets 2 to 7.
  bad[4] = 'X';
  dongle->QueueRead(bad);
  // A chunk length beyond the report: dropped.
  auto huge = FakeDongle::SplitIntoReports(HID_CMD_STATUS, {9}, 13)[0];
  // Offset 14 holds the chunk length.
  wire::WriteLe16(&huge[14], 0xFFFF);
  dongle->QueueRead(huge);
  // A chunk length beyond a short report: dropped.
  auto claims = FakeDongle::SplitIntoReports(HID_CMD_STATUS, {9, 9, 9, 9}, 14)[0];
  // The head claims a four-byte chunk, but only two bytes follow it.
  claims.resize(kHidReportHeaderSize + 2);
  dongle->QueueRead(claims);
  // An empty message (count 0) is never delivered.
  dongle->QueueCommand(HID_CMD_STATUS, {}, 15);
  dongle->QueueCommand(HID_CMD_STATUS, {6, 7}, 16);
  ASSERT_TRUE(got.WaitFor(3));
  const auto e = got.Entries();
  // Exactly three messages arrive: the two short ones and the final {6, 7}. Nothing comes from the
  // bad reports or the empty message.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(e[1].payload, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(e[2].payload, (std::vector<uint8_t>{6, 7}));
}

TEST_F(HidClientTest, FifthStalledWriteInARowRaisesTheStallBit) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Open());
  const uint8_t b = 0x31;
  using E = HidWriteError;
  // Six stalls are queued. Each one-byte send uses one write.
  dongle->FailWrites({E::kStalled, E::kStalled, E::kStalled, E::kStalled, E::kStalled,
                      E::kStalled});
  // The first four stalls fail the sends, but the stall bit stays clear and no trouble is
  // reported.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client->Send(HID_CMD_CLOSING, &b, 1), -1);
  EXPECT_EQ(client->StatusBits() & 1, 0);
  EXPECT_EQ(troubles, 0);
  // The fifth stall in a row sets bit 0 and reports trouble once. The sixth reports again, making
  // two.
  client->Send(HID_CMD_CLOSING, &b, 1);
  EXPECT_EQ(client->StatusBits() & 1, 1);
  EXPECT_EQ(troubles, 1);
  client->Send(HID_CMD_CLOSING, &b, 1);
  EXPECT_EQ(troubles, 2);
  // The first successful write returns 4096 and clears the bit without calling onTrouble.
  EXPECT_EQ(client->Send(HID_CMD_CLOSING, &b, 1), 4096);
  EXPECT_EQ(client->StatusBits() & 1, 0);
  EXPECT_EQ(troubles, 2);  // clearing is silent

  // Other failures are not stalls; a failure ends the message where it happened.
  dongle->ClearRecords();
  // The five kOther failures are taken by the five one-byte sends below, with no trouble reported.
  // The long message then gets kNone for its first report and kOther for its second, so it stops
  // after one report.
  dongle->FailWrites({E::kOther, E::kOther, E::kOther, E::kOther, E::kOther, E::kNone,
                      E::kOther});
  for (int i = 0; i < 5; ++i) client->Send(HID_CMD_CLOSING, &b, 1);
  EXPECT_EQ(troubles, 2);
  // Three times 4064 bytes fill exactly three reports.
  std::vector<uint8_t> long_msg(3 * 4064);
  // Cut short after its first report: not sent.
  EXPECT_EQ(client->Send(HID_CMD_AUDIO, long_msg.data(), static_cast<int>(long_msg.size())),
            -1);
  EXPECT_EQ(dongle->Reports().size(), 1u);
}

TEST_F(HidClientTest, EchoGoesOutOnlyAfterMoreThanASecondOfQuiet) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Open());  // last send = 50000
  // 51000 - 50000 = 1000 ms is not more than a second, so no echo is sent.
  now = 51000;
  client->HeartbeatPass();
  EXPECT_TRUE(dongle->CommandsOf(HID_CMD_ECHO).empty());
  // At 51001 the quiet has lasted 1001 ms, so echo 2 goes out. That echo counts as a send, and at
  // 52002 another 1001 ms have passed, so echo 3 follows.
  now = 51001;
  client->HeartbeatPass();
  now = 52002;
  client->HeartbeatPass();
  const auto echoes = dongle->CommandsOf(HID_CMD_ECHO);
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0].payload, BuildDongleEcho(2));
  EXPECT_EQ(echoes[1].payload, BuildDongleEcho(3));
  // Any send counts as activity.
  now = 53000;
  const uint8_t b = 1;
  client->Send(HID_CMD_SOURCE_KIND, &b, 1);
  // 54000 - 53000 = 1000 ms since the SOURCE_KIND send, so no third echo.
  now = 54000;
  client->HeartbeatPass();
  EXPECT_EQ(dongle->CommandsOf(HID_CMD_ECHO).size(), 2u);
}

TEST_F(HidClientTest, TenSecondsOfSilenceRaisesTheSilenceBitEachPass) {
  auto client = MakeClient();
  CommandCollector got;
  client->RegisterHandler(HID_CMD_STATUS, got.Handler());
  ASSERT_TRUE(client->Open());  // last receive = 50000
  // 60000 - 50000 is exactly 10000 ms, which is not yet over the limit.
  now = 60000;
  client->HeartbeatPass();
  EXPECT_EQ(client->StatusBits() & 2, 0);
  now = 60001;
  client->HeartbeatPass();
  EXPECT_EQ(client->StatusBits() & 2, 2);
  // While the silence lasts, every pass reports trouble again, so the count reaches 2.
  client->HeartbeatPass();
  EXPECT_EQ(troubles, 2);
  dongle->SendStatus(std::vector<uint8_t>(184, 0));  // received at 60001
  ASSERT_TRUE(got.WaitFor(1));
  // The status received at 60001 makes the silence 1 ms, so the bit clears and no trouble is
  // reported.
  now = 60002;
  client->HeartbeatPass();
  EXPECT_EQ(client->StatusBits() & 2, 0);
  EXPECT_EQ(troubles, 2);
}

TEST_F(HidClientTest, UnplugEndsTheReaderAndTheHeartbeatReportsItMissing) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Open());
  dongle->Unplug();
  // The heartbeat pass notices the missing dongle and calls onDongleMissing once.
  client->HeartbeatPass();
  EXPECT_EQ(missing, 1);
  EXPECT_TRUE(client->IsOpen());  // closing is the plug thread's job
  client->Close();
  EXPECT_EQ(dongle->OpenDevices(), 0);
}

TEST_F(HidClientTest, HandlerMayCloseAndReopenTheLinkFromTheReader) {
  auto client = MakeClient();
  std::atomic<int> reopened{0};
  HidClient* c = client.get();
  // The handler runs on the reader thread of the link it closes. Holding LinkLock keeps Close,
  // FindDongle and Open together for other users of the link. A recursive_mutex lets calls made
  // under it take it again on this thread.
  client->RegisterHandler(HID_CMD_STATUS, [&](void*, HidClient*, int, const uint8_t*, int) {
    std::lock_guard<std::recursive_mutex> lock(c->LinkLock());
    c->Close();
    if (c->FindDongle() && c->Open()) ++reopened;
    return 0;
  });
  ASSERT_TRUE(client->Open());
  // Each STATUS is read by the newest link and closes it, so five statuses should give five
  // reopens.
  for (uint16_t i = 0; i < 5; ++i) dongle->SendStatus(std::vector<uint8_t>(184, 0));
  // The loop polls for up to 200 × 20 ms = 4 s.
  for (int i = 0; i < 200 && reopened < 5; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reopened, 5);
  EXPECT_TRUE(client->IsOpen());
  const uint8_t b = 1;
  EXPECT_EQ(client->Send(HID_CMD_SOURCE_KIND, &b, 1), 4096);
  client.reset();  // joins every reader, the retired ones too
  EXPECT_EQ(dongle->OpenDevices(), 0);
}

TEST_F(HidClientTest, HandlersChangeWhileCommandsArrive) {
  auto client = MakeClient();
  CommandCollector got;
  client->RegisterHandler(HID_CMD_ECHO, got.Handler());
  ASSERT_TRUE(client->Open());
  std::atomic<bool> stop{false};
  // STATUS handlers are added and removed in a tight loop while the reader dispatches STATUS
  // commands. All 200 echoes, each under its own sequence number 1000 + i, must still reach got.
  std::thread churn([&] {
    while (!stop) {
      client->RegisterHandler(HID_CMD_STATUS, [](void*, HidClient*, int, const uint8_t*, int) {
        return 0;
      });
      client->RemoveHandler(HID_CMD_STATUS);
    }
  });
  for (uint16_t i = 0; i < 200; ++i) {
    dongle->SendStatus(std::vector<uint8_t>(184, 0));
    dongle->QueueCommand(HID_CMD_ECHO, BuildDongleEcho(i), static_cast<uint16_t>(1000 + i));
  }
  EXPECT_TRUE(got.WaitFor(200));
  stop = true;
  churn.join();
}

TEST_F(HidClientTest, HeartbeatThreadEchoesFromTwoUpAfterQuickReopens) {
  auto client = MakeClient(true);
  // The fake dongle answers echoes, so the real heartbeat keeps receiving and the silence bit
  // stays clear.
  dongle->AnswerEchoes(true);
  ASSERT_TRUE(client->Open());
  client->Close();
  ASSERT_TRUE(client->Open());
  client->Close();
  ASSERT_TRUE(client->Open());
  // The test waits for two echoes on the link opened last.
  ASSERT_TRUE(dongle->WaitForCommand(HID_CMD_ECHO, 10s, nullptr, 2));
  client->Close();
  // The link opened last counts its echoes from 2, one by one.
  std::vector<uint32_t> counters;
  for (const auto& c : dongle->CommandsOf(HID_CMD_ECHO)) counters.push_back(wire::ReadLe32(&c.payload[4]));
  // The counters are read from offset 4 of each echo payload and must run 2, 3, 4, and so on, with
  // no gap or repeat left over from the earlier links.
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], i + 2);
  EXPECT_EQ(client->StatusBits() & 2, 0);
}

}  // namespace
}  // namespace tolvane

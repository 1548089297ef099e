/*
 * Exercises the TCP side channel between the PC and the dongle in two ways: through HidClient,
 * which sends video frames over the channel and passes incoming commands to registered handlers,
 * and through DongleSideChannel directly. A SideChannelPeer plays the dongle's listening end, a
 * FakeDongle stands in for the HID transport, and a CommandCollector records handler calls.
 * StartSideChannel may come before Open, but dialing only happens while the HID link is open. The
 * cases cover framing, splitting, fallback to HID, redialing after bad heads or a closed peer,
 * descriptor counts on refused connects, stopping from inside a handler and the per-message send
 * deadline.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "link/dongle_commands.h"
#include "link/dongle_records.h"
#include "link/dongle_side_channel.h"
#include "link/hid_client.h"
#include "tests/peers/command_collector.h"
#include "tests/peers/fake_dongle.h"
#include "tests/peers/side_channel_peer.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::CommandCollector;
using test::FakeDongle;
using test::SideChannelPeer;

// Polls every 10 ms against a steady-clock deadline, so changes to the wall clock cannot shorten
// or stretch the wait. It returns false only when the deadline has passed with done() still false.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two counts means anything.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The heartbeat thread is off, so no echoes add HID reports of their own. STATUS and TOUCH
// commands, from HID or the side channel, land in got.
class SideChannelTest : public ::testing::Test {
 protected:
  SideChannelTest() {
    HidClient::Options o;
    o.transport = dongle;
    o.heartbeatThread = false;
    client = std::make_unique<HidClient>(o);
    client->RegisterHandler(HID_CMD_STATUS, got.Handler());
    client->RegisterHandler(HID_CMD_TOUCH, got.Handler());
  }
  // The channel is started before the link is opened, with a 50 ms retry. Both sides must then
  // agree that one connection exists.
  void OpenAndConnect() {
    client->StartSideChannel(peer.endpoint(), 50);
    ASSERT_TRUE(client->Open());
    ASSERT_TRUE(WaitUntil([&] { return client->SideChannelConnected(); }));
    ASSERT_TRUE(peer.WaitForAccepted(1, 10s));  // connected before the peer's accept
  }

  // Members are destroyed in reverse order, so client and its threads go first, while the peer and
  // the fake dongle they talk to still exist.
  std::shared_ptr<FakeDongle> dongle = std::make_shared<FakeDongle>();
  SideChannelPeer peer;
  CommandCollector got;
  std::unique_ptr<HidClient> client;
};

TEST_F(SideChannelTest, DialsOnlyWhileTheHidLinkIsOpen) {
  // With a 20 ms retry, the 300 ms wait gives about fifteen chances to dial before Open. None may
  // be taken.
  client->StartSideChannel(peer.endpoint(), 20);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(peer.Accepted(), 0);
  ASSERT_TRUE(client->Open());
  EXPECT_TRUE(peer.WaitForAccepted(1, 10s));
}

TEST_F(SideChannelTest, VideoTakesTheSideChannelWithItsHead) {
  std::vector<uint8_t> frame(10000);
  // Multiplying by 31 makes neighbouring bytes differ, so any lost, repeated or shifted byte shows
  // in the payload compare.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
  OpenAndConnect();
  // A frame taken by the side channel returns its own length, 10000, while a HID send returns 4096
  // per report.
  EXPECT_EQ(client->Send(HID_CMD_VIDEO, frame.data(), static_cast<int>(frame.size())), 10000);
  ASSERT_TRUE(peer.WaitForMessages(1, 10s));
  const auto m = peer.Messages()[0];
  EXPECT_EQ(m.magic, 0x2100);
  EXPECT_EQ(m.command, HID_CMD_VIDEO);
  EXPECT_EQ(m.length, 10000u);
  EXPECT_EQ(m.sum, SideChannelByteSum(frame.data(), frame.size()));
  EXPECT_EQ(m.payload, frame);
  // With no HID report written, the sequence counter is untouched, so the AUDIO send below still
  // carries sequence 1 at offset 8.
  EXPECT_TRUE(dongle->Reports().empty());  // and no HID sequence number used
  const uint8_t b = 1;
  client->Send(HID_CMD_AUDIO, &b, 1);  // everything else stays on HID
  ASSERT_EQ(dongle->Reports().size(), 1u);
  EXPECT_EQ(dongle->Reports()[0][8], 1);
}

// Frames far larger than the socket buffer leave in pieces; each piece must resume
// exactly where the last stopped, across the head and the payload.
TEST_F(SideChannelTest, LargeFramesArriveWholeAndInOrder) {
  OpenAndConnect();
  // A one-byte frame and an odd-sized frame sit between frames at or near capacity. Any merging,
  // reordering or resuming at the wrong offset therefore shows in the per-frame length, sum and
  // payload.
  const size_t sizes[] = {kDongleMessageCapacity, 1, 700001, kDongleMessageCapacity - 5};
  std::vector<std::vector<uint8_t>> frames;
  for (size_t n : sizes) {
    std::vector<uint8_t> f(n);
    // The pattern depends on n as well, so two frames of different sizes never share their bytes.
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(i * 7 + n);
    EXPECT_EQ(client->Send(HID_CMD_VIDEO, f.data(), static_cast<int>(n)), static_cast<int>(n));
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(peer.WaitForMessages(frames.size(), 10s));
  const auto got = peer.Messages();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].magic, 0x2100);
    EXPECT_EQ(got[i].length, frames[i].size());
    EXPECT_EQ(got[i].sum, SideChannelByteSum(frames[i].data(), frames[i].size()));
    EXPECT_TRUE(got[i].payload == frames[i]);
  }
  EXPECT_TRUE(dongle->CommandsOf(HID_CMD_VIDEO).empty());
}

TEST_F(SideChannelTest, VideoFallsBackToHidWhenTheChannelCannotTakeIt) {
  const uint8_t b = 7;
  ASSERT_TRUE(client->Open());  // no side channel at all
  // Without a side channel, the frame goes over HID as one full report, hence 4096.
  EXPECT_EQ(client->Send(HID_CMD_VIDEO, &b, 1), 4096);
  EXPECT_EQ(dongle->CommandsOf(HID_CMD_VIDEO).size(), 1u);
  OpenAndConnect();
  // One byte over capacity goes to HID even though the channel is connected, and the peer receives
  // nothing.
  std::vector<uint8_t> too_big(kDongleMessageCapacity + 1, 1);
  client->Send(HID_CMD_VIDEO, too_big.data(), static_cast<int>(too_big.size()));
  EXPECT_EQ(dongle->CommandsOf(HID_CMD_VIDEO).size(), 2u);
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(SideChannelTest, DongleCommandsArriveOnlyWhileTheLinkIsOpen) {
  OpenAndConnect();
  const std::vector<uint8_t> touch(24, 5);
  ASSERT_TRUE(peer.Send(HID_CMD_TOUCH, touch));
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(got.Entries()[0].command, HID_CMD_TOUCH);
  EXPECT_EQ(got.Entries()[0].payload, touch);
  // Once the link is closed, a command the peer sends must not reach a handler. The 300 ms wait
  // gives it time to arrive if it were going to.
  client->Close();
  ASSERT_TRUE(peer.Send(HID_CMD_TOUCH, touch));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(got.Entries().size(), 1u);
}

TEST_F(SideChannelTest, BadHeadsDropTheConnectionAndItComesBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each head breaks the rule named by its case. The client must drop the connection and dial
  // again, so the accepted count grows by one per case.
  std::vector<uint8_t> bad_magic = {0x00, 0x22, 101, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<uint8_t> empty = {0x00, 0x21, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> huge = {0x00, 0x21, 101, 0, 0x01, 0x00, 0x18, 0x00, 0, 0, 0, 0};
  const Case cases[] = {{"bad magic", bad_magic}, {"zero length", empty}, {"over capacity", huge}};
  OpenAndConnect();
  // OpenAndConnect has already accounted for the first connection.
  int accepted = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.SendRaw(c.bytes));
    EXPECT_TRUE(peer.WaitForAccepted(++accepted, 10s));
  }
  // None of the bad heads may have been delivered to a handler.
  EXPECT_TRUE(got.Entries().empty());
  // The new connection works.
  ASSERT_TRUE(WaitUntil([&] { return client->SideChannelConnected(); }));
  ASSERT_TRUE(peer.Send(HID_CMD_STATUS, std::vector<uint8_t>(184, 3)));
  EXPECT_TRUE(got.WaitFor(1));
}

TEST_F(SideChannelTest, ReconnectsAfterThePeerCloses) {
  OpenAndConnect();
  // The peer ends the connection, and the client must notice and dial again, making the accepted
  // count 2.
  peer.CloseConnection();
  ASSERT_TRUE(peer.WaitForAccepted(2, 10s));
  ASSERT_TRUE(WaitUntil([&] { return client->SideChannelConnected(); }));
  const uint8_t frame[3] = {1, 2, 3};
  // A send is retried until the side channel takes it, which returns 3 rather than HID's 4096, and
  // the peer then sees a message within 1 s.
  ASSERT_TRUE(WaitUntil([&] {
    return client->Send(HID_CMD_VIDEO, frame, 3) == 3 && peer.WaitForMessages(1, 1s);
  }));
  EXPECT_EQ(peer.Messages().back().payload, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SideChannelTest, FailedConnectsLeaveNoDescriptorsBehind) {
  // A loopback port with nobody listening: every connect is refused at once.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel pick a free loopback port. getsockname reads it back, and
  // closing the socket leaves nobody listening there.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  ASSERT_TRUE(client->Open());
  const int before = OpenDescriptors();
  // A 1 ms retry makes the refused attempts pile up quickly.
  client->StartSideChannel({"127.0.0.1", ntohs(addr.sin_port)}, 1);
  std::this_thread::sleep_for(1500ms);  // hundreds of attempts
  EXPECT_FALSE(client->SideChannelConnected());
  // Up to two extra descriptors are allowed for an attempt in flight when the count is taken.
  EXPECT_LE(OpenDescriptors(), before + 2);
  client->StopSideChannel();
  // Once stopped, the channel must hold no descriptor at all.
  EXPECT_LE(OpenDescriptors(), before);
}

// A handler may end the channel it was called from: the thread must not join itself,
// and whoever owns the channel joins it later.
TEST(SideChannelStop, FromItsOwnHandlerThenJoinedByTheOwner) {
  SideChannelPeer peer;
  std::atomic<int> calls{0};
  std::unique_ptr<DongleSideChannel> channel;
  DongleSideChannel::Options options;
  options.target = peer.endpoint();
  options.retryMs = 20;
  // The handler reaches the channel through the captured pointer, so Stop runs on the channel's
  // own thread, inside the callback.
  channel = std::make_unique<DongleSideChannel>(options, [&](int, const uint8_t*, int) {
    channel->Stop();
    ++calls;
  });
  channel->Start();
  ASSERT_TRUE(peer.WaitForAccepted(1, 10s));
  ASSERT_TRUE(WaitUntil([&] { return channel->Connected(); }));
  ASSERT_TRUE(peer.Send(HID_CMD_TOUCH, std::vector<uint8_t>(24, 1)));
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  // The peer must see the PC close its end, which shows that the stop from inside the handler took
  // effect.
  EXPECT_TRUE(peer.WaitForClosedByPc(10s));
  // The owner's own Stop comes after the handler's Stop, and reset then destroys the channel.
  channel->Stop();
  EXPECT_FALSE(channel->Connected());
  channel.reset();
  EXPECT_EQ(peer.Accepted(), 1);  // it did not dial again
}

// A dongle end that takes a little now and then keeps every single write short of any
// time-out; the message's one deadline still ends the send, and the connection with it.
TEST(SideChannelSend, ASlowlyDrainingPeerCannotHoldAMessagePastTheDeadline) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int small = 4096;  // a small window, inherited by the accepted socket
  ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  DongleSideChannel::Options options;
  options.target = Endpoint{"127.0.0.1", ntohs(address.sin_port)};
  options.retryMs = 20;
  options.sendTimeoutMs = 300;
  // There is no command handler, because only the outgoing side is under test.
  DongleSideChannel channel(options, nullptr);
  channel.Start();
  const int dongle = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // The listener is closed after its one accept. After the deadline drops the connection, any
  // redial is therefore refused and Connected() stays false for the check below.
  close(listener);
  ASSERT_GE(dongle, 0);
  ASSERT_TRUE(WaitUntil([&] { return channel.Connected(); }));
  std::atomic<bool> done{false};
  std::thread drain([&] {  // at most 1 KiB per 10 ms
    uint8_t buffer[1024];
    while (!done) {
      // MSG_DONTWAIT keeps recv from blocking, so the loop sees done within about 10 ms even when
      // nothing is queued.
      recv(dongle, buffer, sizeof buffer, MSG_DONTWAIT);
      std::this_thread::sleep_for(10ms);
    }
  });
  // The socket buffers take the first few of the largest messages whole; the one that
  // finds them full must wait for the drain, about 15 s.
  const std::vector<uint8_t> frame(kDongleMessageCapacity, 0x5A);
  // At most eight sends are tried. SendMessage returns false once the 300 ms deadline has ended a
  // message.
  int sent = 0;
  while (sent < 8 &&
         channel.SendMessage(HID_CMD_VIDEO, frame.data(), static_cast<uint32_t>(frame.size()))) {
    ++sent;
  }
  EXPECT_LT(sent, 8);
  EXPECT_FALSE(channel.Connected());
  // The drain thread is stopped and joined before the dongle socket it reads from is closed.
  done = true;
  drain.join();
  channel.Stop();
  close(dongle);
}

TEST_F(SideChannelTest, AHandlerMayStopTheChannelAndItCanBeStartedAgain) {
  std::atomic<int> stops{0};
  // The handler is called on the channel's thread and asks the client to stop that same channel.
  // It returns 0 to the dispatcher.
  client->RegisterHandler(HID_CMD_AUDIO_SWITCH, [&](void*, HidClient* link, int, const uint8_t*,
                                                    int) {
    link->StopSideChannel();
    ++stops;
    return 0;
  });
  OpenAndConnect();
  ASSERT_TRUE(peer.Send(HID_CMD_AUDIO_SWITCH, std::vector<uint8_t>(4, 1)));
  ASSERT_TRUE(WaitUntil([&] { return stops == 1; }));
  EXPECT_TRUE(peer.WaitForClosedByPc(10s));
  EXPECT_FALSE(client->SideChannelConnected());
  // The same client must be able to start a new channel after a stop that came from a handler.
  client->StartSideChannel(peer.endpoint(), 50);
  ASSERT_TRUE(peer.WaitForAccepted(2, 10s));
  ASSERT_TRUE(WaitUntil([&] { return client->SideChannelConnected(); }));
  ASSERT_TRUE(peer.Send(HID_CMD_TOUCH, std::vector<uint8_t>(24, 5)));
  EXPECT_TRUE(got.WaitFor(1));
  // A second stop from a handler stays pending until the client goes away.
  ASSERT_TRUE(peer.Send(HID_CMD_AUDIO_SWITCH, std::vector<uint8_t>(4, 1)));
  ASSERT_TRUE(WaitUntil([&] { return stops == 2; }));
  // Destroying the client must finish the stop that is still pending without hanging.
  client.reset();
}

}  // namespace
}  // namespace tolvane

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/packet_header.h"
#include "link/tcp_client.h"
#include "platform/net/tcp_listener.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/threads_refused.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::PanelPeer;
using test::PeerSend;

struct Delivered {
  bool event;
  uint16_t type;
  std::vector<uint8_t> data;
  uint64_t tick;
  int32_t length;
};

// The owner's side of the callback: records everything and, like the real owner, closes
// the link without waiting when it ends.
class Recorder {
 public:
  void OnMessage(TcpClient& client, const LinkMessage& m) {
    Delivered d{m.event, m.type, {}, m.tick, m.length};
    if (m.data != nullptr && m.length > 0) d.data.assign(m.data, m.data + m.length);
    if (m.data != nullptr && m.event && m.type == MSG_CONNECTED) {
      d.data.assign(m.data, m.data + std::strlen(reinterpret_cast<const char*>(m.data)));
    }
    if (m.event && m.type == MSG_DISCONNECTED) client.Close(false);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(d));
    changed_.notify_all();
  }

  std::optional<Delivered> WaitFor(bool event, uint16_t type,
                                   std::chrono::milliseconds timeout = 5s, size_t nth = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Delivered> found;
    changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& e : entries_) {
        if (e.event == event && e.type == type && seen++ == nth) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  size_t Count(bool event, uint16_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : entries_) n += e.event == event && e.type == type ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> entries_;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.Listen()); }

  static TcpClient::Options Fast() {
    TcpClient::Options o;
    o.receive_timeout_ms = 100;
    o.max_failed_receives = 100;
    o.heartbeat_period_ms = 100;
    return o;
  }

  TcpClient& Make(TcpClient::Options options = Fast()) {
    client_ = std::make_unique<TcpClient>(
        [this](TcpClient& c, const LinkMessage& m) { recorder_.OnMessage(c, m); }, options);
    return *client_;
  }

  // Connects, accepts, and waits until the link is up on both ends.
  void Open(TcpClient& client) {
    ASSERT_TRUE(client.Connect(peer_.address()));
    ASSERT_TRUE(peer_.Accept(5s));
    ASSERT_TRUE(recorder_.WaitFor(true, MSG_CONNECTED));
  }

  // The receive thread handles packets in order: once this one is delivered, every
  // packet the peer sent before it was handled.
  void SyncWithReceiver() {
    static uint8_t marker = 0;
    const size_t nth = recorder_.Count(false, MSG_RECEIVER_VERSION);
    ASSERT_TRUE(peer_.Send(MSG_RECEIVER_VERSION, {++marker}));
    ASSERT_TRUE(recorder_.WaitFor(false, MSG_RECEIVER_VERSION, 5s, nth));
  }

  void SetUpUdp(uint32_t flags, uint32_t fragment, uint32_t link_id) {
    ASSERT_TRUE(peer_.Send(MSG_UDP_SETUP,
                           test::UdpSetupPayload(peer_.udp_port(), fragment, flags, link_id)));
    SyncWithReceiver();
  }

  Recorder recorder_;
  PanelPeer peer_;
  std::unique_ptr<TcpClient> client_;
};

TEST_F(TcpClientTest, ConnectsReportsThePeerAndBeatsEverySecondPeriod) {
  TcpClient& client = Make();
  Open(client);
  EXPECT_EQ(recorder_.WaitFor(true, MSG_CONNECTED).value().data,
            std::vector<uint8_t>({'1', '2', '7', '.', '0', '.', '0', '.', '1'}));
  ASSERT_TRUE(peer_.WaitForCount(MSG_HEARTBEAT, 3, 5s));
  for (uint32_t i = 0; i < 3; ++i) {
    const auto beat = peer_.WaitFor(MSG_HEARTBEAT, 0s, i);
    std::vector<uint8_t> expected(16, 0);
    wire::WriteLe32(expected.data(), 16);
    wire::WriteLe32(expected.data() + 4, 2 + i);
    EXPECT_EQ(beat->payload, expected);
    EXPECT_EQ(beat->sequence, i);
  }
  const auto hello = Pattern(176);
  EXPECT_EQ(client.Send(MSG_HOST_HELLO, hello.data(), 176), 200);
  EXPECT_EQ(peer_.WaitFor(MSG_HOST_HELLO, 5s).value().payload, hello);
}

TEST_F(TcpClientTest, RefusedConnectFailsAtOnceWithoutThreads) {
  net::TcpListener closed;
  sockaddr_in a{};
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", 0, &a));
  ASSERT_TRUE(closed.Listen(a, 1));
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", closed.port(), &a));
  closed.Close();
  TcpClient& client = Make(TcpClient::Options());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Connect(a));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // not the 5 s limit
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.Send(MSG_HOST_HELLO, nullptr, 0), -1);
  EXPECT_EQ(recorder_.Count(true, MSG_CONNECTED), 0u);
}

// The system refusing the link its threads: Connect fails, raises no event and leaves the
// panel's end closed, so the panel sees the link go rather than a silent one. (No fixture:
// the peer's threads would be forked along.)
TEST(TcpClientThreads, RefusedThreadsFailTheConnectAndCloseTheSocket) {
  const int rc = test::RunWithThreadsRefused([] {
    net::TcpListener panel;
    sockaddr_in a{};
    if (!net::MakeAddress("127.0.0.1", 0, &a) || !panel.Listen(a, 1)) return 1;
    if (!net::MakeAddress("127.0.0.1", panel.port(), &a)) return 1;
    int events = 0;
    TcpClient client([&events](TcpClient&, const LinkMessage&) { ++events; });
    if (client.Connect(a)) return 2;
    if (client.connected() || client.Send(MSG_HOST_HELLO, nullptr, 0) != -1) return 3;
    net::TcpSocket accepted = panel.Accept(5000);
    if (!accepted.valid()) return 1;
    accepted.SetReceiveTimeout(5000);
    uint8_t byte = 0;
    if (accepted.Receive(&byte, 1) != 0) return 4;
    return events == 0 ? 0 : 5;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: set-up, 2: connected, 3: link up, 4: socket left open, 5: events, "
                      "-1: the child died";
}

TEST_F(TcpClientTest, UnresponsivePeerFailsWithinTheLimit) {
  PanelPeer full;
  ASSERT_TRUE(full.Listen(0, 0));
  // Fill the accept queue: later connects see no answer to their SYN.
  std::vector<net::TcpSocket> fillers(4);
  for (auto& f : fillers) f.Connect(full.address(), 200);
  TcpClient::Options o = Fast();
  o.connect_timeout_ms = 300;
  TcpClient& client = Make(o);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Connect(full.address()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(recorder_.Count(true, MSG_CONNECTED), 0u);
}

TEST_F(TcpClientTest, CutsTheStreamIntoPackets) {
  TcpClient& client = Make();
  Open(client);
  // Two packets in one write, the second with link id bits set.
  auto merged = test::FramePeerMessage({MSG_SCREEN_CODE, {'A', 'B'}});
  const auto second = test::FramePeerMessage({.type = MSG_RECEIVER_NAME, .payload = {'x'}, .link_id = 31});
  merged.insert(merged.end(), second.begin(), second.end());
  ASSERT_TRUE(peer_.SendRaw(merged));
  EXPECT_EQ(recorder_.WaitFor(false, MSG_SCREEN_CODE).value().data, std::vector<uint8_t>({'A', 'B'}));
  const auto name = recorder_.WaitFor(false, MSG_RECEIVER_NAME);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->length, 1);

  // One packet over three writes is delivered once, whole.
  const auto split = test::FramePeerMessage({MSG_SENDER_LIST, Pattern(300)});
  const size_t cuts[] = {0, 10, 100, split.size()};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(peer_.SendRaw(std::vector<uint8_t>(split.begin() + cuts[i], split.begin() + cuts[i + 1])));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(recorder_.WaitFor(false, MSG_SENDER_LIST).value().data, Pattern(300));
  SyncWithReceiver();
  EXPECT_EQ(recorder_.Count(false, MSG_SENDER_LIST), 1u);

  // Garbage is dropped with the rest of its receive; the next receive recovers.
  auto bad = test::FramePeerMessage({MSG_REMOTE_START, {}});
  bad[0] = 0x13;
  ASSERT_TRUE(peer_.SendRaw(bad));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(peer_.Send(MSG_REMOTE_STOP, {}));
  EXPECT_TRUE(recorder_.WaitFor(false, MSG_REMOTE_STOP));
  EXPECT_EQ(recorder_.Count(false, MSG_REMOTE_START), 0u);
  EXPECT_TRUE(client.connected());
}

TEST_F(TcpClientTest, ReassemblesVideoAndAudioWithinTheOwnersBuffers) {
  TcpClient& client = Make();
  std::vector<uint8_t> video(100000), audio(16384);
  client.SetVideoBuffer(video.data(), video.size());
  client.SetAudioBuffer(audio.data(), audio.size());
  Open(client);
  const auto frame = Pattern(40000);
  ASSERT_TRUE(peer_.Send({.type = MSG_VIDEO_FRAME, .payload = frame, .fragment_size = 16384, .tick = 77}));
  const auto got = recorder_.WaitFor(false, MSG_VIDEO_FRAME);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, frame);
  EXPECT_EQ(got->tick, 77u);

  // An audio message larger than its buffer is dropped whole; the next one arrives.
  ASSERT_TRUE(peer_.Send({.type = MSG_AUDIO_FRAME, .payload = Pattern(20000), .fragment_size = 10000}));
  // A message cut short (its first fragment only) is not glued onto the next.
  auto cut = test::FramePeerMessage({.type = MSG_AUDIO_FRAME, .payload = Pattern(200), .fragment_size = 100});
  cut.resize(24 + 100);
  ASSERT_TRUE(peer_.SendRaw(cut));
  ASSERT_TRUE(peer_.Send({.type = MSG_AUDIO_FRAME, .payload = Pattern(500, 9), .fragment_size = 300}));
  const auto sound = recorder_.WaitFor(false, MSG_AUDIO_FRAME);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->data, Pattern(500, 9));
  SyncWithReceiver();
  EXPECT_EQ(recorder_.Count(false, MSG_AUDIO_FRAME), 1u);
}

// A fragment whose index is not below its count is malformed: it completes nothing, and
// the message it arrived in is dropped; the next message arrives whole.
TEST_F(TcpClientTest, FragmentsOutsideTheirCountAreDropped) {
  TcpClient& client = Make();
  std::vector<uint8_t> video(100000);
  client.SetVideoBuffer(video.data(), video.size());
  Open(client);
  auto framed = [](uint8_t count, uint8_t index, const std::vector<uint8_t>& payload) {
    auto bytes = test::FramePeerMessage({MSG_VIDEO_FRAME, payload});
    bytes[10] = count;
    bytes[11] = index;
    return bytes;
  };
  ASSERT_TRUE(peer_.SendRaw(framed(2, 2, Pattern(10, 1))));  // index past the last
  ASSERT_TRUE(peer_.SendRaw(framed(0, 0, Pattern(10, 2))));  // no fragment at all
  ASSERT_TRUE(peer_.SendRaw(framed(3, 0, Pattern(10, 3))));  // a message...
  ASSERT_TRUE(peer_.SendRaw(framed(3, 7, Pattern(10, 4))));  // ...broken into
  ASSERT_TRUE(peer_.SendRaw(framed(3, 2, Pattern(10, 5))));
  ASSERT_TRUE(peer_.Send({.type = MSG_VIDEO_FRAME, .payload = Pattern(300, 6), .fragment_size = 100}));
  const auto got = recorder_.WaitFor(false, MSG_VIDEO_FRAME);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, Pattern(300, 6));
  SyncWithReceiver();
  EXPECT_EQ(recorder_.Count(false, MSG_VIDEO_FRAME), 1u);
}

TEST_F(TcpClientTest, APacketLargerThanTheReceiveBufferEndsTheLink) {
  TcpClient& client = Make();
  Open(client);
  std::vector<uint8_t> header(24);
  PacketHeader h;
  h.type = MSG_SENDER_LIST;
  h.length = TcpClient::kReceiveBufferSize;  // plus the header: one byte too many... and more
  EncodePacketHeader(h, header.data());
  ASSERT_TRUE(peer_.SendRaw(header));
  EXPECT_TRUE(recorder_.WaitFor(true, MSG_DISCONNECTED));
  EXPECT_TRUE(peer_.WaitForPcClose(5s));
}

TEST_F(TcpClientTest, SilenceEndsTheLinkAndAnyByteRestartsTheCount) {
  TcpClient::Options o = Fast();
  o.receive_timeout_ms = 100;
  o.max_failed_receives = 15;
  TcpClient& client = Make(o);
  Open(client);
  for (int i = 0; i < 6; ++i) {  // 2.4 s in all, never 1.5 s of silence
    ASSERT_TRUE(peer_.SendRaw({0x12}));
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(recorder_.Count(true, MSG_DISCONNECTED), 0u);
  EXPECT_TRUE(recorder_.WaitFor(true, MSG_DISCONNECTED, 10s));
  EXPECT_FALSE(client.connected());
}

TEST_F(TcpClientTest, ThePanelHangingUpEndsTheLinkAtOnce) {
  TcpClient::Options o = Fast();
  o.receive_timeout_ms = 1000;
  o.max_failed_receives = 15;
  TcpClient& client = Make(o);
  Open(client);
  const auto start = std::chrono::steady_clock::now();
  peer_.CloseConnection();
  EXPECT_TRUE(recorder_.WaitFor(true, MSG_DISCONNECTED, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not 15 time-outs
  EXPECT_EQ(client.Send(MSG_HOST_HELLO, nullptr, 0), -1);
}

TEST_F(TcpClientTest, HeartbeatRepliesAndEventNumbersStayInsideTheLink) {
  TcpClient& client = Make();
  Open(client);
  ASSERT_TRUE(peer_.Send(MSG_HEARTBEAT, test::HeartbeatReplyPayload(true, 10)));  // bit beyond: zero
  ASSERT_TRUE(peer_.Send({.type = MSG_HEARTBEAT, .payload = test::HeartbeatReplyPayload(true), .tick = 4242}));
  for (uint16_t t : {MSG_CONNECTED, MSG_DISCONNECTED, MSG_REHELLO}) ASSERT_TRUE(peer_.Send(t, {1, 2}));
  SyncWithReceiver();
  const auto rehello = recorder_.WaitFor(true, MSG_REHELLO);
  ASSERT_TRUE(rehello);
  EXPECT_EQ(rehello->tick, 4242u);
  EXPECT_EQ(recorder_.Count(true, MSG_REHELLO), 1u);
  EXPECT_EQ(recorder_.Count(false, MSG_HEARTBEAT), 0u);
  for (uint16_t t : {MSG_CONNECTED, MSG_DISCONNECTED, MSG_REHELLO}) EXPECT_EQ(recorder_.Count(false, t), 0u);
  EXPECT_EQ(recorder_.Count(true, MSG_CONNECTED), 1u);
  EXPECT_EQ(recorder_.Count(true, MSG_DISCONNECTED), 0u);
  EXPECT_TRUE(client.connected());
}

TEST_F(TcpClientTest, SetUpWithoutFlagsKeepsTcpButStampsTheLinkId) {
  TcpClient& client = Make();
  Open(client);
  SetUpUdp(0, 1400, 3);
  EXPECT_EQ(client.link_id(), 3u);
  const auto frame = Pattern(20000);
  EXPECT_EQ(client.Send(MSG_VIDEO_FRAME, frame.data(), 20000), 20000 + 48);
  const auto got = peer_.WaitFor(MSG_VIDEO_FRAME, 5s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->udp);
  EXPECT_EQ(got->payload, frame);
  for (const auto& p : peer_.Packets()) {
    if (p.header.type == MSG_VIDEO_FRAME) {
      EXPECT_EQ(p.header.link_id, 3u);
    }
  }
}

TEST_F(TcpClientTest, FlaggedClassesGoByUdpToTheFirstAnnouncedPort) {
  TcpClient& client = Make();
  Open(client);
  SetUpUdp(UDP_VIDEO | UDP_OTHER, 1000, 5);
  // A second set-up changes flags and link id, never port or fragment size.
  ASSERT_TRUE(peer_.Send(MSG_UDP_SETUP, test::UdpSetupPayload(1, 2000, UDP_VIDEO | UDP_OTHER, 6)));
  SyncWithReceiver();
  const auto frame = Pattern(2500);
  EXPECT_EQ(client.Send(MSG_VIDEO_FRAME, frame.data(), 2500), 2500 + 3 * 24);
  const auto got = peer_.WaitFor(MSG_VIDEO_FRAME, 5s);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->udp);
  EXPECT_EQ(got->fragment_count, 3);
  EXPECT_EQ(got->link_id, 6u);
  EXPECT_EQ(got->payload, frame);
  // Heartbeats follow the other class onto UDP; audio stays on TCP.
  ASSERT_TRUE(peer_.WaitFor(MSG_HEARTBEAT, 5s));
  peer_.ClearRecords();
  ASSERT_TRUE(peer_.WaitForCount(MSG_HEARTBEAT, 3, 5s));
  EXPECT_TRUE(peer_.WaitFor(MSG_HEARTBEAT, 0s, 2).value().udp);
  EXPECT_GT(client.Send(MSG_AUDIO_FRAME, frame.data(), 100), 0);
  EXPECT_FALSE(peer_.WaitFor(MSG_AUDIO_FRAME, 5s).value().udp);
}

TEST_F(TcpClientTest, AnUnusableUdpSocketSendsNothing) {
  TcpClient::Options o = Fast();
  o.open_udp = [](net::UdpSocket&) { return false; };
  o.heartbeat_period_ms = 100000;
  TcpClient& client = Make(o);
  Open(client);
  SetUpUdp(UDP_VIDEO, 1000, 0);
  const auto frame = Pattern(100);
  EXPECT_EQ(client.Send(MSG_VIDEO_FRAME, frame.data(), 100), 0);
  EXPECT_GT(client.Send(MSG_HOST_HELLO, frame.data(), 10), 0);
  ASSERT_TRUE(peer_.WaitFor(MSG_HOST_HELLO, 5s));
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FRAME), 0u);
}

// Senders on a UDP class take no send lock, so several of them frame on one channel at
// once while its history recycles the storage of evicted packets. Sizes alternate between
// large and small so that evicted storage is freed, not only reused; the sanitizers
// watch every packet a sender hands to the socket.
TEST_F(TcpClientTest, ConcurrentUdpSendersEachSendTheirOwnPacket) {
  TcpClient::Options o = Fast();
  o.heartbeat_period_ms = 100000;
  TcpClient& client = Make(o);
  Open(client);
  SetUpUdp(UDP_OTHER, 60000, 1);
  peer_.KeepRecords(false);
  constexpr int kSenders = 8;
  constexpr int kMessages = 400;
  const auto large = Pattern(100000);
  const auto small = Pattern(16);
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        const auto& payload = (i + t) % 2 == 0 ? large : small;
        const auto length = static_cast<int32_t>(payload.size());
        const int32_t fragments = (length + 59999) / 60000;
        if (client.Send(MSG_CURSOR_POSITION, payload.data(), length) != length + 24 * fragments) {
          ++wrong;
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A later set-up always carries flags and link id, even one without a port or a
// fragment size; the side channel stays where the first set-up put it.
TEST_F(TcpClientTest, LaterSetUpWithoutPortStillSetsFlagsAndLinkId) {
  TcpClient::Options o = Fast();
  o.heartbeat_period_ms = 100000;
  TcpClient& client = Make(o);
  Open(client);
  SetUpUdp(UDP_VIDEO, 1000, 5);
  const auto side = client.side_channel();
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(peer_.Send(MSG_UDP_SETUP, test::UdpSetupPayload(0, 0, UDP_AUDIO, 9)));
  SyncWithReceiver();
  EXPECT_EQ(client.link_id(), 9u);
  EXPECT_EQ(client.udp_flags(), UDP_AUDIO);
  EXPECT_EQ(client.side_channel(), side);
  const auto frame = Pattern(2500);
  EXPECT_EQ(client.Send(MSG_VIDEO_FRAME, frame.data(), 2500), 2500 + 24);
  const auto video = peer_.WaitFor(MSG_VIDEO_FRAME, 5s);
  ASSERT_TRUE(video);
  EXPECT_FALSE(video->udp);
  EXPECT_EQ(video->link_id, 9u);
  EXPECT_EQ(client.Send(MSG_AUDIO_FRAME, frame.data(), 2500), 2500 + 3 * 24);
  const auto audio = peer_.WaitFor(MSG_AUDIO_FRAME, 5s);
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->udp);
  EXPECT_EQ(audio->payload, frame);
}

struct BadSetUp {
  const char* name;
  uint32_t port_offset;  // 0: the peer's UDP port; else an absolute port + 1
  uint32_t fragment;
  int32_t length;
  uint32_t link_id;  // what the client takes from it
};

std::string BadSetUpName(const ::testing::TestParamInfo<BadSetUp>& info) {
  return info.param.name;
}

class TcpClientBadSetUpTest : public TcpClientTest, public ::testing::WithParamInterface<BadSetUp> {};

// No side channel opens: flags and link id are taken from a whole record, yet every
// class stays on TCP.
TEST_P(TcpClientBadSetUpTest, OpensNoSideChannelAndEverythingStaysOnTcp) {
  TcpClient& client = Make();
  Open(client);
  const BadSetUp c = GetParam();
  auto payload = test::UdpSetupPayload(c.port_offset == 0 ? peer_.udp_port() : c.port_offset - 1,
                                       c.fragment, UDP_VIDEO | UDP_AUDIO | UDP_OTHER, 7);
  payload.resize(static_cast<size_t>(c.length));
  ASSERT_TRUE(peer_.Send(MSG_UDP_SETUP, payload));
  SyncWithReceiver();
  EXPECT_EQ(client.side_channel(), nullptr);
  EXPECT_EQ(client.link_id(), c.link_id);
  const auto frame = Pattern(3000);
  EXPECT_EQ(client.Send(MSG_VIDEO_FRAME, frame.data(), 3000), 3024);
  const auto got = peer_.WaitFor(MSG_VIDEO_FRAME, 5s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->udp);
  EXPECT_EQ(got->link_id, c.link_id);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpClientBadSetUpTest,
                         ::testing::Values(BadSetUp{"FragmentZero", 0, 0, 20, 7},
                                           BadSetUp{"FragmentTooLarge", 0, 65484, 20, 7},
                                           BadSetUp{"FragmentNegative", 0, 0x80000000u, 20, 7},
                                           BadSetUp{"PortZero", 1, 1000, 20, 7},
                                           BadSetUp{"Short", 0, 1000, 16, 0}),
                         BadSetUpName);

TEST_F(TcpClientTest, ServesResendsFromTheHistoryOverUdp) {
  TcpClient& client = Make();
  Open(client);
  // Resends without a side channel are ignored.
  const auto frame = Pattern(40000);
  client.Send(MSG_VIDEO_FRAME, frame.data(), 40000);  // seq 0, on TCP
  ASSERT_TRUE(peer_.Send(MSG_RESEND_RANGE, test::ResendRangePayload(MSG_VIDEO_FRAME, 0, 0, 3)));
  SyncWithReceiver();
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 1, 5s));
  size_t video_packets = 0;
  for (const auto& p : peer_.Packets()) video_packets += p.header.type == MSG_VIDEO_FRAME ? 1 : 0;
  EXPECT_EQ(video_packets, 3u) << "nothing was resent";

  SetUpUdp(UDP_VIDEO, 16384, 2);
  client.Send(MSG_VIDEO_FRAME, frame.data(), 40000);  // seq 1, by UDP
  client.Send(MSG_VIDEO_FRAME, frame.data(), 100);    // seq 2, by UDP
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 5s));
  peer_.ClearRecords();
  // Fragment 1 of seq 1 alone.
  ASSERT_TRUE(peer_.Send(MSG_RESEND_PACKET, test::ResendPacketPayload(MSG_VIDEO_FRAME, 1, {2})));
  // No mask word selects nothing of a three-fragment message...
  ASSERT_TRUE(peer_.Send(MSG_RESEND_PACKET, test::ResendPacketPayload(MSG_VIDEO_FRAME, 1, {})));
  // ...while any mask sends a one-fragment message whole.
  ASSERT_TRUE(peer_.Send(MSG_RESEND_PACKET, test::ResendPacketPayload(MSG_VIDEO_FRAME, 2, {0})));
  // The oldest packet of a range, whole; then a range above every kept sequence.
  ASSERT_TRUE(peer_.Send(MSG_RESEND_RANGE, test::ResendRangePayload(MSG_VIDEO_FRAME, 1, 3, 0)));
  ASSERT_TRUE(peer_.Send(MSG_RESEND_RANGE, test::ResendRangePayload(MSG_VIDEO_FRAME, 5, 9, 0)));
  // A request too short for its fixed part.
  ASSERT_TRUE(peer_.Send(MSG_RESEND_RANGE, std::vector<uint8_t>(8, 0)));
  // The oldest kept packet was built for TCP: it goes again there.
  ASSERT_TRUE(peer_.Send(MSG_RESEND_RANGE, test::ResendRangePayload(MSG_VIDEO_FRAME, 0, 0, 3)));
  SyncWithReceiver();
  std::vector<test::PeerPacket> udp, tcp;
  const auto until = std::chrono::steady_clock::now() + 5s;
  do {  // the datagrams may still be on their way to the peer's reader
    std::this_thread::sleep_for(200ms);
    udp.clear();
    tcp.clear();
    for (auto& p : peer_.Packets()) {
      if (p.header.type == MSG_VIDEO_FRAME) (p.udp ? udp : tcp).push_back(p);
    }
  } while ((udp.size() < 5 || tcp.size() < 3) && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(udp.size(), 1u + 1u + 3u);
  EXPECT_EQ(udp[0].header.sequence, 1u);
  EXPECT_EQ(udp[0].header.fragment_index, 1);
  EXPECT_EQ(udp[0].header.link_id, 2u);
  EXPECT_EQ(udp[0].payload, std::vector<uint8_t>(frame.begin() + 16384, frame.begin() + 32768));
  EXPECT_EQ(udp[1].header.sequence, 2u);
  EXPECT_EQ(udp[1].payload.size(), 100u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(udp[2 + i].header.sequence, 1u);
    EXPECT_EQ(udp[2 + i].header.fragment_index, i);
  }
  ASSERT_EQ(tcp.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tcp[i].header.sequence, 0u);
    EXPECT_EQ(tcp[i].header.fragment_index, i);
    EXPECT_EQ(tcp[i].header.link_id, 2u);
  }
}

struct ResendRequest {
  const char* name;
  uint16_t type;  // MSG_RESEND_PACKET or MSG_RESEND_RANGE
  uint32_t sequence;
  std::vector<uint32_t> mask;  // MSG_RESEND_PACKET only
  // What comes again on the connection, in order: {sequence, fragment index}.
  std::vector<std::pair<uint32_t, int>> expected;
};

// Packets built for the connection are asked for again after the panel set up a side
// channel of 1000-byte fragments. Each goes again on the connection, in the cut it was
// built with (the headers carry that cut's count, a mask names its fragments): a datagram
// never carries more than the panel announced.
TEST_F(TcpClientTest, PacketsBuiltForTheConnectionAreResentOnIt) {
  TcpClient& client = Make();
  Open(client);
  const auto frame = Pattern(40000);
  const auto still = Pattern(5000, 9);
  ASSERT_GT(client.Send(MSG_VIDEO_FRAME, frame.data(), 40000), 0);  // seq 0: three fragments
  ASSERT_GT(client.Send(MSG_VIDEO_FRAME, still.data(), 5000), 0);   // seq 1: one
  SetUpUdp(UDP_VIDEO, 1000, 2);
  // How the cast sends a unit the side channel cannot carry.
  ASSERT_GT(client.SendOnConnection(MSG_VIDEO_FRAME, still.data(), 5000), 0);  // seq 2
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 5s));

  const ResendRequest requests[] = {
      {"range of the first", MSG_RESEND_RANGE, 0, {}, {{0, 0}, {0, 1}, {0, 2}}},
      {"its third fragment", MSG_RESEND_PACKET, 0, {1u << 2}, {{0, 2}}},
      {"a one-fragment packet", MSG_RESEND_PACKET, 1, {1}, {{1, 0}}},
      {"sent on the connection past the side channel", MSG_RESEND_RANGE, 2, {}, {{2, 0}}},
  };
  for (const ResendRequest& q : requests) {
    SCOPED_TRACE(q.name);
    peer_.ClearRecords();
    ASSERT_TRUE(peer_.Send(q.type, q.type == MSG_RESEND_RANGE
                                       ? test::ResendRangePayload(MSG_VIDEO_FRAME, q.sequence,
                                                                  q.sequence + 1, 0)
                                       : test::ResendPacketPayload(MSG_VIDEO_FRAME, q.sequence,
                                                                   q.mask)));
    SyncWithReceiver();
    std::vector<test::PeerPacket> resent, udp;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (resent.size() < q.expected.size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      resent.clear();
      udp.clear();
      for (const auto& p : peer_.Packets()) {
        if (p.header.type == MSG_VIDEO_FRAME) (p.udp ? udp : resent).push_back(p);
      }
    }
    std::vector<std::pair<uint32_t, int>> got;
    for (const auto& p : resent) {
      got.emplace_back(p.header.sequence, p.header.fragment_index);
      // The fragment as the connection first carried it.
      const std::vector<uint8_t>& whole = p.header.sequence == 0 ? frame : still;
      const size_t from = size_t{p.header.fragment_index} * TcpClient::kTcpFragmentSize;
      const size_t to = std::min(whole.size(), from + TcpClient::kTcpFragmentSize);
      ASSERT_LT(from, whole.size());
      EXPECT_EQ(p.payload, std::vector<uint8_t>(whole.begin() + from, whole.begin() + to));
      EXPECT_EQ(p.header.fragment_count, (whole.size() + TcpClient::kTcpFragmentSize - 1) /
                                             TcpClient::kTcpFragmentSize);
    }
    EXPECT_EQ(got, q.expected);
    for (const auto& p : udp) {
      EXPECT_LE(p.header.length, 1000u) << "sequence " << p.header.sequence;
    }
    EXPECT_TRUE(udp.empty()) << udp.size() << " datagrams";
  }
}

// Hostile input: every link-level type with short, odd or random payloads and random
// fragment fields. The sanitizers watch every read; the link must stay usable.
TEST_F(TcpClientTest, SurvivesRandomLinkLevelPackets) {
  TcpClient& client = Make();
  std::vector<uint8_t> video(5000), audio(3000);
  client.SetVideoBuffer(video.data(), video.size());
  client.SetAudioBuffer(audio.data(), audio.size());
  Open(client);
  SetUpUdp(0, 1000, 1);  // so resend requests reach the histories
  for (uint16_t t : {MSG_VIDEO_FRAME, MSG_AUDIO_FRAME, MSG_CURSOR_POSITION}) {
    for (int i = 0; i < 3; ++i) client.Send(t, video.data(), 2500);
  }
  std::mt19937 random(1234);
  const uint16_t types[] = {MSG_HEARTBEAT, MSG_UDP_SETUP, MSG_RESEND_PACKET, MSG_RESEND_RANGE,
                            MSG_VIDEO_FRAME, MSG_AUDIO_FRAME};
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> payload(random() % 64);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    if (i % 7 == 0 && payload.size() >= 8) wire::WriteLe32(payload.data() + 4, peer_.udp_port());
    auto bytes = test::FramePeerMessage({.type = types[random() % 6], .payload = payload,
                                         .link_id = static_cast<uint32_t>(random() % 32),
                                         .sequence = static_cast<uint32_t>(random() % 4)});
    bytes[10] = static_cast<uint8_t>(random());  // count
    bytes[11] = static_cast<uint8_t>(random());  // index
    ASSERT_TRUE(peer_.SendRaw(bytes));
    if (i % 50 == 0) client.Send(static_cast<uint16_t>(types[random() % 6]), payload.data(),
                                 static_cast<int32_t>(payload.size()));
  }
  SyncWithReceiver();
  EXPECT_TRUE(client.connected());
  EXPECT_GT(client.Send(MSG_HOST_HELLO, video.data(), 10), 0);
}

TEST_F(TcpClientTest, APanelClosingDuringASendLeavesTheProcessAlive) {
  TcpClient& client = Make();
  Open(client);
  const auto frame = Pattern(1 << 20);
  std::atomic<int32_t> last{0};
  std::thread sender([&] {
    for (int i = 0; i < 2000 && last >= 0; ++i) last = client.Send(MSG_VIDEO_FRAME, frame.data(), 1 << 20);
  });
  std::this_thread::sleep_for(100ms);
  peer_.CloseConnection();
  sender.join();
  EXPECT_LT(last.load(), 0);
  EXPECT_TRUE(recorder_.WaitFor(true, MSG_DISCONNECTED));
  EXPECT_FALSE(client.connected());
}

// A panel that takes a little now and then keeps every single write short of any
// time-out; one deadline for the whole message still ends it, and the link with it. (The
// largest message is about 4 MB; the socket buffers hold well under that, and the
// panel drains about 100 KB a second.)
TEST_F(TcpClientTest, ASlowlyDrainingPanelCannotHoldAMessagePastTheDeadline) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int small = 4096;  // a small window, inherited by the accepted socket
  ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", 0, &address));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  TcpClient::Options o = Fast();
  o.send_timeout_ms = 300;
  o.heartbeat_period_ms = 100000;
  TcpClient& client = Make(o);
  ASSERT_TRUE(client.Connect(address));
  net::TcpSocket panel(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  close(listener);
  ASSERT_TRUE(panel.valid());
  std::atomic<bool> done{false};
  std::thread drain([&] {  // at most 1 KiB per 10 ms
    uint8_t buffer[1024];
    while (!done) {
      recv(panel.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto frame = Pattern(255 * TcpClient::kTcpFragmentSize);  // the largest message
  EXPECT_LT(client.Send(MSG_VIDEO_FRAME, frame.data(), static_cast<int32_t>(frame.size())), 0);
  EXPECT_FALSE(client.connected());
  done = true;
  drain.join();
}

// Two panels slow to accept (their accept queues full, so the kernel drops the PC's SYN
// until a retry finds room). The panel chosen first lets its connection in first; the
// later choice must still win, and the first attempt must not take the link meanwhile.
TEST_F(TcpClientTest, AConnectOvertakenByALaterOneGivesUp) {
  PanelPeer first_panel, second_panel;
  ASSERT_TRUE(first_panel.Listen(0, 0));
  ASSERT_TRUE(second_panel.Listen(0, 0));
  net::TcpSocket fill_first, fill_second;  // one waiting connection fills a queue of 0
  ASSERT_TRUE(fill_first.Connect(first_panel.address(), 5000));
  ASSERT_TRUE(fill_second.Connect(second_panel.address(), 5000));
  TcpClient::Options o = Fast();
  o.connect_timeout_ms = 20000;  // beyond the SYN retries at 1 s and 3 s
  TcpClient& client = Make(o);

  std::atomic<int> first_result{-1}, second_result{-1};
  const uint64_t first = client.ReserveConnect();
  std::thread first_connect([&] { first_result = client.Connect(first_panel.address(), first); });
  std::this_thread::sleep_for(100ms);  // under way
  const uint64_t second = client.ReserveConnect();
  std::thread second_connect(
      [&] { second_result = client.Connect(second_panel.address(), second); });
  ASSERT_TRUE(first_panel.Accept(5s));  // the filler: room for the first attempt's retry
  first_connect.join();
  ASSERT_TRUE(second_panel.Accept(5s));
  second_connect.join();
  EXPECT_EQ(first_result.load(), 0);
  EXPECT_EQ(second_result.load(), 1);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.peer_address().sin_port, second_panel.address().sin_port);
  ASSERT_TRUE(second_panel.Accept(5s)) << "the PC's connection did not reach the later choice";
  ASSERT_TRUE(recorder_.WaitFor(true, MSG_CONNECTED));
  EXPECT_EQ(recorder_.Count(true, MSG_CONNECTED), 1u);

  // Cancelled, a connect under way gives up as well.
  client.Close(true);
  PanelPeer third_panel;
  ASSERT_TRUE(third_panel.Listen(0, 0));
  net::TcpSocket fill_third;
  ASSERT_TRUE(fill_third.Connect(third_panel.address(), 5000));
  const uint64_t third = client.ReserveConnect();
  std::thread third_connect([&] { second_result = client.Connect(third_panel.address(), third); });
  std::this_thread::sleep_for(100ms);
  client.CancelConnects();
  third_connect.join();
  EXPECT_EQ(second_result.load(), 0);
  EXPECT_FALSE(client.IsLatestConnect(third));
}

TEST_F(TcpClientTest, CloseIsSafeFromAnyThreadAndWhenClosed) {
  TcpClient& client = Make();
  client.Close(true);  // never connected
  Open(client);
  std::thread closer([&] { client.Close(true); });
  closer.join();
  EXPECT_EQ(recorder_.Count(true, MSG_DISCONNECTED), 1u);  // raised before Close returned
  client.Close(true);
  client.Close(false);
  EXPECT_EQ(recorder_.Count(true, MSG_DISCONNECTED), 1u);
}

TEST_F(TcpClientTest, RepeatedCyclesLeakNoThreadOrDescriptorAndKeepNumbering) {
  TcpClient& client = Make();
  const size_t threads = CountEntries("/proc/self/task");
  const size_t fds = CountEntries("/proc/self/fd");
  const auto frame = Pattern(3000);
  for (int cycle = 0; cycle < 12; ++cycle) {
    ASSERT_TRUE(client.Connect(peer_.address()));
    ASSERT_TRUE(peer_.Accept(5s));
    ASSERT_TRUE(recorder_.WaitFor(true, MSG_CONNECTED, 5s, cycle));
    SetUpUdp(UDP_VIDEO | UDP_OTHER, 1000, 1);
    // Senders on the side channel while the link closes under them.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop) client.Send(MSG_VIDEO_FRAME, frame.data(), 3000);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(client.Send(MSG_HOST_HELLO, frame.data(), 10), 0);
    if (cycle % 2 == 0) {
      client.Close(true);
    } else {
      peer_.CloseConnection();  // the panel drops it; the owner closes without waiting
      ASSERT_TRUE(recorder_.WaitFor(true, MSG_DISCONNECTED, 5s, cycle));
    }
    stop = true;
    sender.join();
    EXPECT_EQ(client.Send(MSG_HOST_HELLO, frame.data(), 10), -1);
  }
  client.Close(true);
  peer_.CloseConnection();
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  // Sequence numbers run on across connections.
  ASSERT_TRUE(client.Connect(peer_.address()));
  ASSERT_TRUE(peer_.Accept(5s));
  const uint32_t next = client.channel_for(MSG_HOST_HELLO).NextSequence();
  EXPECT_GE(next, 12u);
  client.Send(MSG_HOST_HELLO, frame.data(), 10);
  EXPECT_TRUE(peer_.WaitForMatch(
      [&](const test::PeerMessage& m) { return m.type == MSG_HOST_HELLO && m.sequence == next; },
      5s));
}

}  // namespace
}  // namespace tolvane

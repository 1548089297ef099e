#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/packet_header.h"
#include "platform/net/tcp_listener.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_socket.h"

// A scripted panel on 127.0.0.1 for tests and tools/panel-sim.
//
//   PanelPeer peer;
//   peer.Listen();                                  // TCP + UDP on free loopback ports
//   client.Connect(peer.address());
//   peer.Accept(5s);
//   peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, payload, .delay = 100ms});
//   auto m = peer.WaitFor(MSG_HOST_HELLO, 2s);      // reassembled, recorded
//   peer.Send({MSG_UDP_SETUP, UdpSetupPayload(peer.udp_port(), 1400, UDP_VIDEO, 3)});
//
// Everything the PC sends, on TCP and on the UDP side channel, is recorded twice: every
// packet as it came (Packets), and every message once all its fragments are in
// (Messages). All threads are joined by Stop or the destructor.
namespace tolvane::test {

struct PeerPacket {
  PacketHeader header;
  std::vector<uint8_t> payload;
  bool udp = false;
};

struct PeerMessage {
  uint16_t type = 0;
  uint32_t sequence = 0;
  uint32_t link_id = 0;  // from the first fragment
  uint64_t tick = 0;
  uint8_t fragment_count = 1;
  bool udp = false;
  std::vector<uint8_t> payload;
};

// A message for the peer to send. fragment_size 0 sends one packet.
struct PeerSend {
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  std::chrono::milliseconds delay{0};  // for SendLater and ReplyTo
  uint32_t fragment_size = 0;
  uint32_t link_id = 0;
  uint32_t sequence = 0;
  uint64_t tick = 0;
};

// Wire bytes of a message: one packet per fragment, headers in front.
std::vector<uint8_t> FramePeerMessage(const PeerSend& message);

// Payloads of the link-level messages a panel sends (all LE u32 fields).
std::vector<uint8_t> UdpSetupPayload(uint32_t port, uint32_t fragment_size, uint32_t flags,
                                     uint32_t link_id);
std::vector<uint8_t> ResendPacketPayload(uint32_t channel_type, uint32_t sequence,
                                         const std::vector<uint32_t>& mask_words);
std::vector<uint8_t> ResendRangePayload(uint32_t channel_type, uint32_t first, uint32_t end,
                                        uint32_t flags);
std::vector<uint8_t> HeartbeatReplyPayload(bool ask_hello, size_t length = 16);

class PanelPeer {
 public:
  using Clock = std::chrono::steady_clock;
  using Logger = std::function<void(const PeerMessage&)>;
  static constexpr int kUdpReceiveBuffer = 4 << 20;

  PanelPeer() = default;
  ~PanelPeer();
  PanelPeer(const PanelPeer&) = delete;
  PanelPeer& operator=(const PanelPeer&) = delete;

  // Listens on host:port (0 = any free port) and opens the UDP receiver on host.
  bool Listen(uint16_t port = 0, int backlog = 8, const std::string& host = "127.0.0.1");
  uint16_t port() const { return listener_.port(); }
  uint16_t udp_port() const { return udp_port_; }
  sockaddr_in address() const;
  // Accepts the next connection (closing a previous one) and starts reading it.
  bool Accept(std::chrono::milliseconds timeout);

  // Sends now, on the calling thread; false when not connected or the send failed.
  bool Send(const PeerSend& message);
  bool Send(uint16_t type, const std::vector<uint8_t>& payload = {});
  // Arbitrary bytes on the stream (split packets, garbage).
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Sends after message.delay, on the peer's script thread.
  void SendLater(const PeerSend& message);
  // Each time a message of when_type arrives, sends reply after reply.delay.
  void ReplyTo(uint16_t when_type, const PeerSend& reply);
  // Called for every message, on the peer's reader threads.
  void SetLogger(Logger logger);

  // The nth (from 0) message of this type, waiting up to timeout.
  std::optional<PeerMessage> WaitFor(uint16_t type, std::chrono::milliseconds timeout,
                                     size_t nth = 0);
  // The first message the predicate accepts, waiting up to timeout.
  std::optional<PeerMessage> WaitForMatch(const std::function<bool(const PeerMessage&)>& match,
                                          std::chrono::milliseconds timeout);
  bool WaitForCount(uint16_t type, size_t count, std::chrono::milliseconds timeout);
  // True once the PC closed the connection (or the stream broke).
  bool WaitForPcClose(std::chrono::milliseconds timeout);
  std::vector<PeerMessage> Messages() const;
  std::vector<PeerPacket> Packets() const;
  size_t Count(uint16_t type) const;
  void ClearRecords();
  // false: messages go to the logger only and nothing is kept (a long-running panel).
  void KeepRecords(bool keep);

  // Closes the accepted connection (the panel hangs up).
  void CloseConnection();
  void Stop();

 private:
  using Key = std::tuple<bool, uint16_t, uint32_t>;  // udp, type, sequence
  struct Pending {
    uint8_t count = 0;
    std::map<uint8_t, std::vector<uint8_t>> fragments;
    PeerMessage first;
  };

  void ReadStream();
  void ReadDatagrams();
  void RunScript();
  bool CutStream(std::vector<uint8_t>& buffer);
  void OnPacket(const PacketHeader& header, const uint8_t* payload, bool udp);
  void Record(PeerMessage message);

  std::string host_ = "127.0.0.1";
  net::TcpListener listener_;
  net::UdpSocket udp_;
  uint16_t udp_port_ = 0;
  std::atomic<bool> stopping_{false};

  std::mutex send_mutex_;  // the accepted socket
  net::TcpSocket connection_;
  std::thread reader_;
  std::thread udp_reader_;

  mutable std::mutex records_mutex_;
  std::condition_variable records_changed_;
  std::vector<PeerPacket> packets_;
  std::vector<PeerMessage> messages_;
  std::map<Key, Pending> pending_;
  bool pc_closed_ = false;
  bool keep_records_ = true;
  Logger logger_;

  std::mutex script_mutex_;
  std::condition_variable script_changed_;
  std::multimap<Clock::time_point, PeerSend> scheduled_;
  std::multimap<uint16_t, PeerSend> replies_;
  std::thread script_;
};

}  // namespace tolvane::test

#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/packet_channel.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_socket.h"

namespace tolvane {

// Which message classes the panel wants by UDP (MSG_UDP_SETUP flags).
inline constexpr uint32_t UDP_VIDEO = 1;
inline constexpr uint32_t UDP_AUDIO = 2;
inline constexpr uint32_t UDP_OTHER = 4;

// What the receive thread hands to the owner. Events (MSG_CONNECTED,
// MSG_DISCONNECTED, MSG_REHELLO) are flagged so that a panel packet carrying the same
// number can never pass for one; such packets are dropped.
struct LinkMessage {
  bool event = false;
  uint16_t type = 0;
  const uint8_t* data = nullptr;  // valid only during the call
  uint64_t tick = 0;
  int32_t length = 0;
};

// The PC's side channel to the panel over UDP, set up by the panel. Senders hold a
// shared_ptr copy while they use it, so Close can drop it at any time.
struct UdpSideChannel {
  uint32_t fragment_size = 0;
  net::UdpSocket socket;
  sockaddr_in destination{};
  bool usable() const;
};

// The PC's end of the link to one panel: the TCP connection, the optional UDP side
// channel, the receive thread that cuts the stream into packets, the heartbeat thread
// and the service of resend requests.
class TcpClient {
 public:
  struct Options {
    int connect_timeout_ms = 5000;
    int send_timeout_ms = 3000;  // one deadline for all the writes of a TCP message
    int receive_timeout_ms = 1000;
    int max_failed_receives = 15;
    int heartbeat_period_ms = 1000;
    // Opens the side channel's socket; replaceable to exercise an unusable one.
    std::function<bool(net::UdpSocket&)> open_udp = [](net::UdpSocket& s) { return s.Open(); };
  };
  static constexpr int32_t kTcpFragmentSize = 16384;
  static constexpr size_t kReceiveBufferSize = 131072;
  // Largest fragment the side channel accepts: one header plus it fit one datagram.
  static constexpr uint32_t kMaxUdpFragmentSize = 65483;

  // Called on the receive thread only.
  using Callback = std::function<void(TcpClient&, const LinkMessage&)>;

  explicit TcpClient(Callback callback);
  TcpClient(Callback callback, Options options);
  virtual ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // False when the panel does not answer or the system refuses the link's threads.
  bool Connect(const sockaddr_in& address);
  // The user's latest choice of panel wins: each attempt takes a number when it is asked
  // for (on the asking thread), and an attempt overtaken by a later one, or by
  // CancelConnects, gives up, connected or not, without touching the link.
  uint64_t ReserveConnect();
  bool Connect(const sockaddr_in& address, uint64_t attempt);
  bool IsLatestConnect(uint64_t attempt) const { return connect_attempt_ == attempt; }
  void CancelConnects() { ++connect_attempt_; }
  // Safe from any thread, also from the callback; with wait (not from the link's own
  // threads) it also joins them, even when the link had already ended.
  void Close(bool wait);
  // -1 when not connected (or the message cannot be framed), 0 when its class goes by
  // UDP but the side channel cannot send, else the bytes sent. A failed TCP send drops
  // the link, since the stream can no longer be framed.
  int32_t Send(uint16_t type, const uint8_t* payload, int32_t length);
  // Send on the TCP connection whatever the side channel: for a class the side channel
  // cannot carry.
  int32_t SendOnConnection(uint16_t type, const uint8_t* payload, int32_t length);
  // Send by this side channel (one side_channel() gave) whatever the class: -1 when not
  // connected, 0 when the side channel cannot send, else as Send.
  int32_t SendOnSide(UdpSideChannel& side, uint16_t type, const uint8_t* payload,
                     int32_t length);

  // Where video and audio messages are gathered; set from the callback or while no link
  // is open. nullptr leaves messages of that kind undelivered in content.
  void SetVideoBuffer(uint8_t* buffer, size_t capacity);
  void SetAudioBuffer(uint8_t* buffer, size_t capacity);

  bool connected() const { return connected_; }
  // The panel of the last successful Connect, recorded before its threads start.
  sockaddr_in peer_address() const;
  uint32_t link_id() const { return link_id_; }
  uint32_t udp_flags() const { return udp_flags_; }
  std::shared_ptr<UdpSideChannel> side_channel() const;
  PacketChannel& channel_for(uint16_t type);

 private:
  friend struct TcpClientStreamFuzz;  // feeds the stream cutter without a socket

  struct Reassembly {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t fill = 0;
    bool dropping = false;
  };

  void ReceiveLoop(int fd, sockaddr_in peer);
  bool CutPackets(uint8_t* buffer, size_t& fill);
  void HandlePacket(const PacketHeader& header, const uint8_t* payload);
  void HandleHeartbeatReply(const PacketHeader& header, const uint8_t* payload);
  void HandleUdpSetup(const uint8_t* payload, uint32_t length);
  void OpenSideChannel(uint16_t port, uint32_t fragment);
  void HandleResendPacket(const uint8_t* payload, uint32_t length);
  void HandleResendRange(const uint8_t* payload, uint32_t length);
  void Resend(UdpSideChannel& side, PacketChannel& channel, uint32_t sequence,
              const uint32_t* mask, size_t mask_words);
  void Reassemble(Reassembly& r, const PacketHeader& header, const uint8_t* payload);
  void HeartbeatLoop(uint64_t generation);
  int32_t SendTcp(PacketChannel& channel, uint16_t type, const uint8_t* payload,
                  int32_t length);
  uint64_t SendDeadline() const;
  // After a failed write on the stream; send_lock_ held.
  void DropStreamLocked();
  PacketChannel& ChannelForClass(uint32_t type);
  int32_t SendUdp(UdpSideChannel& side, PacketChannel& channel, uint16_t type,
                  const uint8_t* payload, int32_t length);
  uint32_t UdpFlagFor(uint16_t type) const;
  void RaiseEvent(uint16_t type, const uint8_t* data, uint64_t tick);
  void StopLocked();

  const Callback callback_;
  const Options options_;

  std::atomic<uint64_t> connect_attempt_{0};
  std::atomic<uint32_t> link_id_{0};
  std::atomic<uint32_t> udp_flags_{0};
  std::atomic<bool> connected_{false};
  mutable std::mutex peer_mutex_;
  sockaddr_in peer_{};

  // Connect and Close: the socket object, the threads and the generation.
  std::mutex lifecycle_;
  net::TcpSocket socket_;
  std::thread receive_thread_;
  std::thread heartbeat_thread_;
  uint64_t generation_ = 0;

  // Held across build and send of every TCP message; guards send_fd_.
  std::mutex send_lock_;
  int send_fd_ = -1;

  std::mutex heartbeat_mutex_;
  std::condition_variable heartbeat_wake_;
  uint64_t heartbeat_generation_ = 0;

  mutable std::mutex side_mutex_;
  std::shared_ptr<UdpSideChannel> side_;

  std::mutex buffers_mutex_;  // receive thread and owner
  Reassembly video_;
  Reassembly audio_;

  PacketChannel video_channel_;
  PacketChannel audio_channel_;
  PacketChannel other_channel_;
};

}  // namespace tolvane

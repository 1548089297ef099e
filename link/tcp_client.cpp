#include "link/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/monotonic_clock.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// All fragments of one message share one deadline.
class StreamSink : public PacketSink {
 public:
  StreamSink(int fd, uint64_t deadline_ms) : fd_(fd), deadline_ms_(deadline_ms) {}
  long Write(const uint8_t* data, size_t size) override {
    return net::SendAllOnFdBy(fd_, data, size, deadline_ms_);
  }
  bool IsStream() const override { return true; }

 private:
  int fd_;
  uint64_t deadline_ms_;
};

class DatagramSink : public PacketSink {
 public:
  explicit DatagramSink(UdpSideChannel& side) : side_(side) {}
  long Write(const uint8_t* data, size_t size) override {
    return side_.socket.SendTo(side_.destination, data, size);
  }
  bool IsStream() const override { return false; }
  int32_t FragmentLimit() const override { return static_cast<int32_t>(side_.fragment_size); }

 private:
  UdpSideChannel& side_;
};

constexpr uint32_t kLinkIdMask = 0x1F;  // what survives bits 27-31 of the length word

}  // namespace

bool UdpSideChannel::usable() const {
  return socket.valid() && fragment_size >= 1 && fragment_size <= TcpClient::kMaxUdpFragmentSize;
}

TcpClient::TcpClient(Callback callback) : TcpClient(std::move(callback), Options()) {}

TcpClient::TcpClient(Callback callback, Options options)
    : callback_(std::move(callback)), options_(std::move(options)) {}

TcpClient::~TcpClient() { Close(true); }

uint64_t TcpClient::ReserveConnect() { return ++connect_attempt_; }

bool TcpClient::Connect(const sockaddr_in& address) { return Connect(address, ReserveConnect()); }

bool TcpClient::Connect(const sockaddr_in& address, uint64_t attempt) {
  if (!IsLatestConnect(attempt)) return false;
  Close(true);
  net::TcpSocket socket;
  if (!socket.Connect(address, options_.connect_timeout_ms,
                      [this, attempt] { return !IsLatestConnect(attempt); })) {
    Trace(IsLatestConnect(attempt) ? "link: connect failed" : "link: connect overtaken");
    return false;
  }
  socket.SetSendTimeout(options_.send_timeout_ms);
  socket.SetReceiveTimeout(options_.receive_timeout_ms);
  std::unique_lock<std::mutex> lock(lifecycle_);
  // A later choice was asked for meanwhile: it closes whatever stands before it connects,
  // so a link made now would outlive it or block it.
  if (!IsLatestConnect(attempt)) {
    Trace("link: connect overtaken");
    return false;
  }
  // Close ran on one of our own threads and left them to be joined.
  if (socket_.valid() || receive_thread_.joinable() || heartbeat_thread_.joinable()) return false;
  socket_ = std::move(socket);
  {
    std::lock_guard<std::mutex> peer(peer_mutex_);
    peer_ = address;
  }
  {
    std::lock_guard<std::mutex> buffers(buffers_mutex_);
    video_.fill = audio_.fill = 0;
    video_.dropping = audio_.dropping = false;
  }
  {
    std::lock_guard<std::mutex> send(send_lock_);
    send_fd_ = socket_.fd();
  }
  const uint64_t generation = ++generation_;
  {
    std::lock_guard<std::mutex> beat(heartbeat_mutex_);
    heartbeat_generation_ = generation;
  }
  connected_ = true;
  const int fd = socket_.fd();
  if (StartThread(heartbeat_thread_, [this, generation] { HeartbeatLoop(generation); }, "link") &&
      StartThread(receive_thread_, [this, fd, address] { ReceiveLoop(fd, address); }, "link")) {
    return true;
  }
  // The system refused a thread: the link never came up and raised no event. The heartbeat
  // is joined outside the lock, as Close does.
  StopLocked();
  std::thread heartbeat = std::move(heartbeat_thread_);
  net::TcpSocket retired = std::move(socket_);
  lock.unlock();
  if (heartbeat.joinable()) heartbeat.join();
  retired.Close();
  return false;
}

// Stops both loops; the descriptor stays open until its threads are joined, since a
// closed number could be reused under them.
void TcpClient::StopLocked() {
  connected_ = false;
  socket_.Shutdown();
  {
    std::lock_guard<std::mutex> send(send_lock_);
    send_fd_ = -1;
  }
  {
    std::lock_guard<std::mutex> beat(heartbeat_mutex_);
    heartbeat_generation_ = 0;
  }
  heartbeat_wake_.notify_all();
  std::lock_guard<std::mutex> side(side_mutex_);
  side_.reset();
}

void TcpClient::Close(bool wait) {
  std::thread receive;
  std::thread heartbeat;
  net::TcpSocket retired;
  {
    std::lock_guard<std::mutex> lock(lifecycle_);
    StopLocked();
    if (!wait) return;
    const auto self = std::this_thread::get_id();
    if (receive_thread_.get_id() == self || heartbeat_thread_.get_id() == self) return;
    receive = std::move(receive_thread_);
    heartbeat = std::move(heartbeat_thread_);
    retired = std::move(socket_);
  }
  if (receive.joinable()) receive.join();
  if (heartbeat.joinable()) heartbeat.join();
  retired.Close();
}

PacketChannel& TcpClient::channel_for(uint16_t type) {
  if (type == MSG_VIDEO_FRAME) return video_channel_;
  if (type == MSG_AUDIO_FRAME) return audio_channel_;
  return other_channel_;
}

uint32_t TcpClient::UdpFlagFor(uint16_t type) const {
  if (type == MSG_VIDEO_FRAME) return UDP_VIDEO;
  if (type == MSG_AUDIO_FRAME) return UDP_AUDIO;
  return UDP_OTHER;
}

sockaddr_in TcpClient::peer_address() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return peer_;
}

std::shared_ptr<UdpSideChannel> TcpClient::side_channel() const {
  std::lock_guard<std::mutex> lock(side_mutex_);
  return side_;
}

int32_t TcpClient::Send(uint16_t type, const uint8_t* payload, int32_t length) {
  if (!connected_) return -1;
  if ((udp_flags_ & UdpFlagFor(type)) != 0) {
    if (auto side = side_channel()) return SendOnSide(*side, type, payload, length);
  }
  return SendTcp(channel_for(type), type, payload, length);
}

int32_t TcpClient::SendOnSide(UdpSideChannel& side, uint16_t type, const uint8_t* payload,
                              int32_t length) {
  if (!connected_) return -1;
  if (!side.usable()) return 0;
  return SendUdp(side, channel_for(type), type, payload, length);
}

int32_t TcpClient::SendOnConnection(uint16_t type, const uint8_t* payload, int32_t length) {
  if (!connected_) return -1;
  return SendTcp(channel_for(type), type, payload, length);
}

int32_t TcpClient::SendTcp(PacketChannel& channel, uint16_t type, const uint8_t* payload,
                           int32_t length) {
  std::lock_guard<std::mutex> lock(send_lock_);
  if (send_fd_ < 0) return -1;
  if (PacketChannel::FragmentCount(length, kTcpFragmentSize) == 0) return -1;  // link stays
  StreamSink sink(send_fd_, SendDeadline());
  const int32_t sent =
      channel.BuildAndSend(type, payload, length, kTcpFragmentSize, link_id_, sink);
  if (sent < 0) {
    Trace("link: send of type 0x%x failed, dropping the link", type);
    DropStreamLocked();
  }
  return sent;
}

uint64_t TcpClient::SendDeadline() const {
  return MonotonicMillis() + static_cast<uint64_t>(std::max(0, options_.send_timeout_ms));
}

// Part of a packet may be on the wire: nothing after it could be framed.
void TcpClient::DropStreamLocked() {
  connected_ = false;
  net::ShutdownFd(send_fd_);
  send_fd_ = -1;
}

int32_t TcpClient::SendUdp(UdpSideChannel& side, PacketChannel& channel, uint16_t type,
                           const uint8_t* payload, int32_t length) {
  DatagramSink sink(side);
  return channel.BuildAndSend(type, payload, length, static_cast<int32_t>(side.fragment_size),
                              link_id_, sink);
}

void TcpClient::SetVideoBuffer(uint8_t* buffer, size_t capacity) {
  std::lock_guard<std::mutex> lock(buffers_mutex_);
  video_ = Reassembly{buffer, buffer != nullptr ? capacity : 0, 0, false};
}

void TcpClient::SetAudioBuffer(uint8_t* buffer, size_t capacity) {
  std::lock_guard<std::mutex> lock(buffers_mutex_);
  audio_ = Reassembly{buffer, buffer != nullptr ? capacity : 0, 0, false};
}

void TcpClient::RaiseEvent(uint16_t type, const uint8_t* data, uint64_t tick) {
  if (callback_) callback_(*this, LinkMessage{true, type, data, tick, 0});
}

void TcpClient::ReceiveLoop(int fd, sockaddr_in peer) {
  char text[INET_ADDRSTRLEN] = {};
  net::FormatIPv4(peer.sin_addr, text, sizeof text);
  RaiseEvent(MSG_CONNECTED, reinterpret_cast<const uint8_t*>(text), 0);
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  size_t fill = 0;
  int failures = 0;
  while (connected_) {
    const long n = net::ReceiveOnFd(fd, buffer.data() + fill, buffer.size() - fill);
    if (n == 0) break;
    if (n < 0) {
      if (++failures >= options_.max_failed_receives) break;
      continue;
    }
    failures = 0;
    fill += static_cast<size_t>(n);
    if (!CutPackets(buffer.data(), fill)) break;
  }
  Trace("link: receive loop ended");
  net::ShutdownFd(fd);
  RaiseEvent(MSG_DISCONNECTED, nullptr, 0);
}

// False on a packet that can never fit the buffer: a protocol error that ends the link.
bool TcpClient::CutPackets(uint8_t* buffer, size_t& fill) {
  size_t start = 0;
  while (fill - start >= kPacketHeaderSize) {
    PacketHeader header;
    DecodePacketHeader(buffer + start, fill - start, &header);
    if (header.magic != PACKET_MAGIC) {
      Trace("link: bad magic, %zu bytes discarded", fill - start);
      fill = 0;
      return true;
    }
    const size_t total = kPacketHeaderSize + header.length;
    if (total > kReceiveBufferSize) {
      Trace("link: packet of %zu bytes exceeds the receive buffer", total);
      return false;
    }
    if (fill - start < total) break;
    HandlePacket(header, buffer + start + kPacketHeaderSize);
    start += total;
  }
  if (start > 0) {
    std::memmove(buffer, buffer + start, fill - start);
    fill -= start;
  }
  return true;
}

void TcpClient::HandlePacket(const PacketHeader& header, const uint8_t* payload) {
  switch (header.type) {
    case MSG_HEARTBEAT:
      return HandleHeartbeatReply(header, payload);
    case MSG_UDP_SETUP:
      return HandleUdpSetup(payload, header.length);
    case MSG_RESEND_PACKET:
      return HandleResendPacket(payload, header.length);
    case MSG_RESEND_RANGE:
      return HandleResendRange(payload, header.length);
    case MSG_CONNECTED:
    case MSG_DISCONNECTED:
    case MSG_REHELLO:
      Trace("link: panel packet of event type %u ignored", header.type);
      return;
    case MSG_VIDEO_FRAME:
      return Reassemble(video_, header, payload);
    case MSG_AUDIO_FRAME:
      return Reassemble(audio_, header, payload);
    default:
      if (callback_) {
        callback_(*this, LinkMessage{false, header.type, payload, 0,
                                     static_cast<int32_t>(header.length)});
      }
  }
}

// Heartbeat reply: up to 16 bytes; bit 0 of byte 12 asks for a new host hello.
void TcpClient::HandleHeartbeatReply(const PacketHeader& header, const uint8_t* payload) {
  uint8_t record[16] = {};
  std::memcpy(record, payload, std::min<size_t>(header.length, sizeof record));
  if ((record[12] & 1) != 0) RaiseEvent(MSG_REHELLO, nullptr, header.tick);
}

// MSG_UDP_SETUP, LE u32 each: reserved | port | fragment size | flags | link id.
// Every whole set-up sets flags and link id. The first one of a connection with a port
// and a fragment size we can use opens the side channel; later ones never move it.
// Without a side channel the flagged classes stay on TCP.
void TcpClient::HandleUdpSetup(const uint8_t* payload, uint32_t length) {
  wire::Reader r(payload, length);
  r.Skip(4);
  const uint32_t port = r.Le32() & 0xFFFF;
  const uint32_t fragment = r.Le32();
  const uint32_t flags = r.Le32();
  const uint32_t link_id = r.Le32();
  if (!r.ok()) {
    Trace("link: UDP set-up of %u bytes ignored", length);
    return;
  }
  if (port != 0 && fragment >= 1 && fragment <= kMaxUdpFragmentSize) {
    OpenSideChannel(static_cast<uint16_t>(port), fragment);
  } else {
    Trace("link: UDP set-up without a usable port %u or fragment size %u", port, fragment);
  }
  udp_flags_ = flags;
  link_id_ = link_id & kLinkIdMask;
}

void TcpClient::OpenSideChannel(uint16_t port, uint32_t fragment) {
  std::lock_guard<std::mutex> lock(side_mutex_);
  if (side_ || !connected_) return;
  auto side = std::make_shared<UdpSideChannel>();
  side->fragment_size = fragment;
  side->destination = peer_address();
  side->destination.sin_port = htons(port);
  if (!options_.open_udp(side->socket)) Trace("link: no UDP socket");
  side_ = std::move(side);
}

PacketChannel& TcpClient::ChannelForClass(uint32_t type) {
  if (type == MSG_VIDEO_FRAME) return video_channel_;
  if (type == MSG_AUDIO_FRAME) return audio_channel_;
  return other_channel_;
}

// MSG_RESEND_PACKET, LE u32 each: reserved | channel type | sequence | mask words...
void TcpClient::HandleResendPacket(const uint8_t* payload, uint32_t length) {
  wire::Reader r(payload, length);
  r.Skip(4);
  const uint32_t type = r.Le32();
  const uint32_t sequence = r.Le32();
  auto side = side_channel();
  if (!r.ok() || !side || !side->usable()) return;
  // Words the request does not carry select nothing.
  std::vector<uint32_t> mask(1, 0);
  for (size_t i = 0; r.remaining() >= 4; ++i) {
    if (i >= mask.size()) mask.push_back(0);
    mask[i] = r.Le32();
  }
  Resend(*side, ChannelForClass(type), sequence, mask.data(), mask.size());
}

// MSG_RESEND_RANGE, LE u32 each: reserved | channel type | first | end | flags.
void TcpClient::HandleResendRange(const uint8_t* payload, uint32_t length) {
  wire::Reader r(payload, length);
  r.Skip(4);
  const uint32_t type = r.Le32();
  const uint32_t first = r.Le32();
  const uint32_t end = r.Le32();
  const uint32_t flags = r.Le32();
  auto side = side_channel();
  if (!r.ok() || !side || !side->usable()) return;
  PacketChannel& channel = ChannelForClass(type);
  const auto sequence = channel.OldestInRange(first, end, (flags & 1) != 0, (flags & 2) != 0);
  if (sequence) Resend(*side, channel, *sequence, nullptr, 0);
}

// A packet goes again the way it was built for: by the side channel only when it was
// cut for datagrams no larger than the panel takes, else on the connection.
void TcpClient::Resend(UdpSideChannel& side, PacketChannel& channel, uint32_t sequence,
                       const uint32_t* mask, size_t mask_words) {
  DatagramSink datagrams(side);
  switch (channel.WayFor(sequence, datagrams)) {
    case PacketChannel::ResendWay::kNone:
      return;
    case PacketChannel::ResendWay::kDatagrams:
      channel.ResendSequence(sequence, link_id_, datagrams, mask, mask_words);
      return;
    case PacketChannel::ResendWay::kStream:
      break;
  }
  std::lock_guard<std::mutex> lock(send_lock_);  // before the channel's, as on every TCP send
  if (send_fd_ < 0) return;
  StreamSink stream(send_fd_, SendDeadline());
  if (channel.ResendSequence(sequence, link_id_, stream, mask, mask_words) < 0) {
    Trace("link: resend of sequence %u failed, dropping the link", sequence);
    DropStreamLocked();
  }
}

// Video and audio fragments are gathered in the owner's buffer; the fragment with
// index + 1 == count completes the message. A message that would overrun the buffer is
// dropped whole, as is one hit by a fragment whose index is not below its count; a first
// fragment always starts a new message, so one cut short by a discarded receive is not
// glued onto the next.
void TcpClient::Reassemble(Reassembly& r, const PacketHeader& header, const uint8_t* payload) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool deliver = false;
  {
    std::lock_guard<std::mutex> lock(buffers_mutex_);
    if (header.fragment_index >= header.fragment_count) {
      // Malformed: dropped, and with it the message it broke into.
      Trace("link: fragment %u of %u of type 0x%x dropped", header.fragment_index,
            header.fragment_count, header.type);
      r.fill = 0;
      r.dropping = true;
      return;
    }
    if (header.fragment_index == 0) {
      r.fill = 0;
      r.dropping = false;
    }
    if (r.buffer != nullptr && !r.dropping) {
      if (header.length > r.capacity - r.fill) {
        Trace("link: message of type 0x%x exceeds its buffer, dropped", header.type);
        r.dropping = true;
      } else {
        std::memcpy(r.buffer + r.fill, payload, header.length);
        r.fill += header.length;
      }
    }
    if (header.fragment_index + 1 == header.fragment_count) {
      deliver = !r.dropping;
      data = r.buffer;
      size = r.buffer != nullptr ? r.fill : 0;
      r.fill = 0;
      r.dropping = false;
    }
  }
  if (deliver && callback_) {
    callback_(*this, LinkMessage{false, header.type, data, header.tick,
                                 static_cast<int32_t>(size)});
  }
}

void TcpClient::HeartbeatLoop(uint64_t generation) {
  uint32_t counter = 1;
  std::unique_lock<std::mutex> lock(heartbeat_mutex_);
  for (;;) {
    heartbeat_wake_.wait_for(lock, std::chrono::milliseconds(options_.heartbeat_period_ms),
                             [&] { return heartbeat_generation_ != generation; });
    if (heartbeat_generation_ != generation || !connected_) return;
    ++counter;
    uint8_t record[16] = {};
    wire::WriteLe32(record, 16);
    wire::WriteLe32(record + 4, counter);
    lock.unlock();
    Send(MSG_HEARTBEAT, record, sizeof record);
    lock.lock();
  }
}

}  // namespace tolvane

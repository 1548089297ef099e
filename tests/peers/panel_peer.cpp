/*
 * Runs a scripted panel for tests over loopback TCP plus a UDP side channel. Listen binds both
 * sockets and starts the datagram reader and the script thread, and Accept starts a stream reader
 * for each connection. Both readers cut the bytes into packets and pass each one to OnPacket,
 * which gathers fragments into whole messages for Record. Record schedules any configured replies
 * on the script thread, stores the message and wakes the waiters. records_mutex_ guards the
 * records, the pending fragments, pc_closed_ and the logger; script_mutex_ guards the schedule and
 * the replies; send_mutex_ guards the accepted socket.
 */
#include "tests/peers/panel_peer.h"

#include <algorithm>
#include <cstring>

#include "link/byte_order.h"
#include "platform/sys/trace.h"

namespace tolvane::test {
namespace {

// Far above anything the PC sends in one packet; past it the stream is taken as broken.
constexpr size_t kMaxPeerPacket = 16u << 20;
// Limit on half-assembled messages. When it is passed, the entry with the smallest (udp, type,
// sequence) key is dropped, so a lost fragment cannot make pending_ grow without bound.
constexpr size_t kMaxPending = 256;

// Appends each word as four little-endian bytes, so {1, 2} gives 8 bytes.
std::vector<uint8_t> Le32Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) wire::AppendLe32(out, w);
  return out;
}

}  // namespace

// Splits the payload into packets that share one sequence, each with its own index. For example,
// 10 bytes with fragment_size 4 give count 3, with lengths 4, 4 and 2 at indexes 0, 1 and 2. An
// empty payload still gives one packet with length 0.
std::vector<uint8_t> FramePeerMessage(const PeerSend& m) {
  const size_t size = m.payload.size();
  // max(size, 1) keeps the divisor above zero when both the payload and fragment_size are empty.
  const size_t fragment = m.fragment_size == 0 ? std::max<size_t>(size, 1) : m.fragment_size;
  const size_t count = size == 0 ? 1 : (size + fragment - 1) / fragment;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * fragment;
    // The inner min stops size - offset from wrapping. For an empty payload, offset is 0 and n is
    // 0.
    const size_t n = std::min(fragment, size - std::min(size, offset));
    PacketHeader h;
    h.sequence = m.sequence;
    h.type = m.type;
    h.fragment_count = static_cast<uint8_t>(count);
    h.fragment_index = static_cast<uint8_t>(i);
    h.length = static_cast<uint32_t>(n);
    h.link_id = m.link_id;
    h.tick = m.tick;
    const size_t at = out.size();
    // Grows the buffer first, then writes the header and payload in place at the old end.
    out.resize(at + kPacketHeaderSize + n);
    EncodePacketHeader(h, out.data() + at);
    if (n > 0) std::memcpy(out.data() + at + kPacketHeaderSize, m.payload.data() + offset, n);
  }
  return out;
}

// Five words in 20 bytes: a zero word, then port, fragment size, flags and link id.
std::vector<uint8_t> UdpSetupPayload(uint32_t port, uint32_t fragment_size, uint32_t flags,
                                     uint32_t link_id) {
  return Le32Words({0, port, fragment_size, flags, link_id});
}

std::vector<uint8_t> ResendPacketPayload(uint32_t channel_type, uint32_t sequence,
                                         const std::vector<uint32_t>& mask_words) {
  auto out = Le32Words({0, channel_type, sequence});
  for (uint32_t w : mask_words) wire::AppendLe32(out, w);
  return out;
}

std::vector<uint8_t> ResendRangePayload(uint32_t channel_type, uint32_t first, uint32_t end,
                                        uint32_t flags) {
  return Le32Words({0, channel_type, first, end, flags});
}

// The four words fill 16 bytes. A larger length pads the payload with zeros and a smaller one cuts
// fields off, which lets a test send a short reply.
std::vector<uint8_t> HeartbeatReplyPayload(bool ask_hello, size_t length) {
  auto out = Le32Words({16, 0, 0, ask_hello ? 1u : 0u});
  out.resize(length, 0);
  return out;
}

PanelPeer::~PanelPeer() { Stop(); }

// The UDP socket binds port 0 on the same host, so the system picks a free port, and LocalPort
// reads it back. The threads start only once both sockets are ready, and stopping_ is cleared
// first because both thread loops test it.
bool PanelPeer::Listen(uint16_t port, int backlog, const std::string& host) {
  host_ = host;
  sockaddr_in a{};
  if (!net::MakeAddress(host_.c_str(), port, &a) || !listener_.Listen(a, backlog)) return false;
  if (!net::MakeAddress(host_.c_str(), 0, &a) || !udp_.Bind(a)) return false;
  // Room for a whole key frame of 255 datagrams sent back to back, as a panel has.
  udp_.SetReceiveBuffer(kUdpReceiveBuffer);
  udp_port_ = udp_.LocalPort();
  stopping_ = false;
  udp_reader_ = std::thread(&PanelPeer::ReadDatagrams, this);
  script_ = std::thread(&PanelPeer::RunScript, this);
  return true;
}

// Rebuilt from host_ and the listener's bound port, so it gives the real port even when Listen was
// given 0.
sockaddr_in PanelPeer::address() const {
  sockaddr_in a{};
  net::MakeAddress(host_.c_str(), port(), &a);
  return a;
}

// CloseConnection joins the previous reader before reader_ is reassigned, because assigning to a
// joinable std::thread terminates the program. pc_closed_ is cleared so that WaitForPcClose
// reports on this connection and not the last one.
bool PanelPeer::Accept(std::chrono::milliseconds timeout) {
  CloseConnection();
  net::TcpSocket accepted = listener_.Accept(static_cast<int>(timeout.count()));
  if (!accepted.valid()) return false;
  {
    std::lock_guard<std::mutex> lock(records_mutex_);
    pc_closed_ = false;
  }
  std::lock_guard<std::mutex> lock(send_mutex_);
  connection_ = std::move(accepted);
  reader_ = std::thread(&PanelPeer::ReadStream, this);
  return true;
}

bool PanelPeer::Send(const PeerSend& message) { return SendRaw(FramePeerMessage(message)); }

bool PanelPeer::Send(uint16_t type, const std::vector<uint8_t>& payload) {
  PeerSend m;
  m.type = type;
  m.payload = payload;
  return Send(m);
}

// send_mutex_ keeps sends from the test thread and the script thread from interleaving their
// bytes. The result is true only if the whole buffer went out.
bool PanelPeer::SendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return connection_.valid() &&
         connection_.SendAll(bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// The multimap orders entries by due time, and entries with equal times keep the order they were
// added. The notify lets RunScript shorten its wait if this entry is now the earliest.
void PanelPeer::SendLater(const PeerSend& message) {
  {
    std::lock_guard<std::mutex> lock(script_mutex_);
    scheduled_.emplace(Clock::now() + message.delay, message);
  }
  script_changed_.notify_all();
}

// A reply stays registered for good. Every later message of when_type sends each reply registered
// for that type.
void PanelPeer::ReplyTo(uint16_t when_type, const PeerSend& reply) {
  std::lock_guard<std::mutex> lock(script_mutex_);
  replies_.emplace(when_type, reply);
}

void PanelPeer::SetLogger(Logger logger) {
  std::lock_guard<std::mutex> lock(records_mutex_);
  logger_ = std::move(logger);
}

// Sleeps until the earliest due entry, or until SendLater or Stop notifies. The lock is released
// around Send, so readers that call SendLater from Record are not held up behind a slow socket.
void PanelPeer::RunScript() {
  std::unique_lock<std::mutex> lock(script_mutex_);
  while (!stopping_) {
    if (scheduled_.empty()) {
      script_changed_.wait(lock);
      continue;
    }
    const auto due = scheduled_.begin()->first;
    if (Clock::now() < due) {
      script_changed_.wait_until(lock, due);
      continue;
    }
    PeerSend m = scheduled_.begin()->second;
    scheduled_.erase(scheduled_.begin());
    lock.unlock();
    Send(m);
    lock.lock();
  }
}

// Keeps any partial packet in buffer between receives. The loop ends when the PC closes, on an
// error or on a broken stream, and each of these marks pc_closed_ and wakes the waiters.
void PanelPeer::ReadStream() {
  // The descriptor stays open until this thread is joined (CloseConnection).
  const int fd = connection_.fd();
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    const long n = net::ReceiveOnFd(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    if (!CutStream(buffer)) break;
  }
  std::lock_guard<std::mutex> lock(records_mutex_);
  pc_closed_ = true;
  records_changed_.notify_all();
}

// Takes whole packets from the front of the buffer and erases the consumed bytes once at the end.
// An incomplete header or payload is left for the next receive. Returns false on a bad magic or a
// length over 16 MiB, and ReadStream then stops.
bool PanelPeer::CutStream(std::vector<uint8_t>& buffer) {
  size_t start = 0;
  while (buffer.size() - start >= kPacketHeaderSize) {
    PacketHeader h;
    DecodePacketHeader(buffer.data() + start, buffer.size() - start, &h);
    if (h.magic != PACKET_MAGIC || h.length > kMaxPeerPacket) {
      Trace("peer: broken stream (magic %08x, length %u)", h.magic, h.length);
      return false;
    }
    // For example, with a header-size prefix plus 40 bytes buffered and a header length of 100,
    // the loop waits for more data.
    if (buffer.size() - start < kPacketHeaderSize + h.length) break;
    OnPacket(h, buffer.data() + start + kPacketHeaderSize, false);
    start += kPacketHeaderSize + h.length;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(start));
  return true;
}

// The 50 ms receive timeout lets the loop notice stopping_. A negative result, such as a timeout,
// just retries.
void PanelPeer::ReadDatagrams() {
  std::vector<uint8_t> datagram(net::kMaxUdpPayload + 1);
  while (!stopping_) {
    const long n = udp_.ReceiveFrom(datagram.data(), datagram.size(), 50, nullptr);
    if (n < 0) continue;
    PacketHeader h;
    // A datagram must hold exactly one packet: its header length must equal the bytes after the
    // header.
    if (!DecodePacketHeader(datagram.data(), static_cast<size_t>(n), &h) ||
        h.magic != PACKET_MAGIC || h.length != static_cast<size_t>(n) - kPacketHeaderSize) {
      Trace("peer: malformed datagram of %ld bytes", n);
      continue;
    }
    OnPacket(h, datagram.data() + kPacketHeaderSize, true);
  }
}

// Fragments are gathered by (transport, type, sequence) and put in index order, so
// resends and interleaved channels reassemble as well as a plain stream.
void PanelPeer::OnPacket(const PacketHeader& h, const uint8_t* payload, bool udp) {
  PeerPacket packet{h, std::vector<uint8_t>(payload, payload + h.length), udp};
  std::optional<PeerMessage> complete;
  {
    std::lock_guard<std::mutex> lock(records_mutex_);
    // The raw packet is kept before reassembly, so Packets also holds fragments of messages that
    // never complete.
    if (keep_records_) packets_.push_back(packet);
    const Key key{udp, h.type, h.sequence};
    Pending& p = pending_[key];
    // Whichever fragment arrives first, at any index, sets the expected count and the message's
    // header fields. A fragment_count of 0 counts as 1.
    if (p.fragments.empty()) {
      p.count = std::max<uint8_t>(1, h.fragment_count);
      p.first = PeerMessage{h.type, h.sequence, h.link_id, h.tick, p.count, udp, {}};
    }
    // A repeated index overwrites the earlier copy, so a resend does not count twice toward
    // completion.
    p.fragments[h.fragment_index] = std::move(packet.payload);
    if (p.fragments.size() >= p.count) {
      PeerMessage m = std::move(p.first);
      // The map iterates in ascending index order, so fragments that arrive out of order are
      // joined in order.
      for (auto& [index, bytes] : p.fragments) {
        m.payload.insert(m.payload.end(), bytes.begin(), bytes.end());
      }
      pending_.erase(key);
      complete = std::move(m);
    } else if (pending_.size() > kMaxPending) {
      pending_.erase(pending_.begin());
    }
  }
  if (complete) Record(std::move(*complete));
}

void PanelPeer::Record(PeerMessage message) {
  // The replies are copied under script_mutex_ and scheduled after it is released, because
  // SendLater locks the same mutex again.
  std::vector<PeerSend> replies;
  {
    std::lock_guard<std::mutex> lock(script_mutex_);
    auto range = replies_.equal_range(message.type);
    for (auto it = range.first; it != range.second; ++it) replies.push_back(it->second);
  }
  for (const auto& reply : replies) SendLater(reply);
  Logger logger;
  {
    std::lock_guard<std::mutex> lock(records_mutex_);
    if (keep_records_) messages_.push_back(message);
    // The logger is copied and called outside the lock, so a logger may call Messages or other
    // locked methods. Waiters are woken even when keep_records_ is false.
    logger = logger_;
    records_changed_.notify_all();
  }
  if (logger) logger(message);
}

std::optional<PeerMessage> PanelPeer::WaitFor(uint16_t type, std::chrono::milliseconds timeout,
                                              size_t nth) {
  std::unique_lock<std::mutex> lock(records_mutex_);
  std::optional<PeerMessage> found;
  // The predicate rescans every message on each wake, and nth counts only messages of this type.
  // With messages A, B, A and nth 1, it returns the third message. It returns nullopt on timeout.
  records_changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& m : messages_) {
      if (m.type == type && seen++ == nth) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<PeerMessage> PanelPeer::WaitForMatch(
    const std::function<bool(const PeerMessage&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(records_mutex_);
  std::optional<PeerMessage> found;
  records_changed_.wait_for(lock, timeout, [&] {
    for (const auto& m : messages_) {
      if (match(m)) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool PanelPeer::WaitForCount(uint16_t type, size_t count, std::chrono::milliseconds timeout) {
  // The message at index count - 1 of this type exists only when at least count such messages have
  // arrived.
  return WaitFor(type, timeout, count - 1).has_value();
}

bool PanelPeer::WaitForPcClose(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(records_mutex_);
  return records_changed_.wait_for(lock, timeout, [&] { return pc_closed_; });
}

std::vector<PeerMessage> PanelPeer::Messages() const {
  std::lock_guard<std::mutex> lock(records_mutex_);
  return messages_;
}

std::vector<PeerPacket> PanelPeer::Packets() const {
  std::lock_guard<std::mutex> lock(records_mutex_);
  return packets_;
}

size_t PanelPeer::Count(uint16_t type) const {
  std::lock_guard<std::mutex> lock(records_mutex_);
  return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(),
                                           [&](const PeerMessage& m) { return m.type == type; }));
}

void PanelPeer::KeepRecords(bool keep) {
  std::lock_guard<std::mutex> lock(records_mutex_);
  keep_records_ = keep;
}

// Also drops half-assembled messages, so fragments already received for a message in flight are
// lost. pc_closed_ is left as it is.
void PanelPeer::ClearRecords() {
  std::lock_guard<std::mutex> lock(records_mutex_);
  packets_.clear();
  messages_.clear();
  pending_.clear();
}

// Shutdown wakes the reader, which receives on the raw descriptor. The lock is released during the
// join, and Close runs only after the reader has exited, so its descriptor is never closed under
// it.
void PanelPeer::CloseConnection() {
  {
    std::lock_guard<std::mutex> lock(send_mutex_);
    connection_.Shutdown();
  }
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> lock(send_mutex_);
  connection_.Close();
}

// The script thread is joined first so no scheduled send runs after this point. The UDP reader
// exits within one 50 ms receive timeout once stopping_ is set.
void PanelPeer::Stop() {
  {
    std::lock_guard<std::mutex> lock(script_mutex_);
    stopping_ = true;
  }
  script_changed_.notify_all();
  if (script_.joinable()) script_.join();
  CloseConnection();
  if (udp_reader_.joinable()) udp_reader_.join();
  udp_.Close();
  listener_.Close();
}

}  // namespace tolvane::test

#include "link/packet_channel.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

bool MaskSelects(const uint32_t* mask, size_t words, int index) {
  if (mask == nullptr) return true;
  const size_t word = static_cast<size_t>(index) / 32;
  return word < words && (mask[word] >> (index % 32) & 1u) != 0;
}

}  // namespace

int64_t PacketChannel::FragmentCount(int32_t length, int32_t fragment_size) {
  if (fragment_size < 1 || fragment_size > kMaxFragmentSize || length < 0 ||
      static_cast<uint32_t>(length) > kPacketLengthMask) {
    return 0;
  }
  const int64_t count = length > 0 ? (int64_t{length} + fragment_size - 1) / fragment_size : 1;
  return count <= kMaxFragments ? count : 0;
}

const uint8_t* PacketChannel::BuildPacket(uint16_t type, const uint8_t* payload, int32_t length,
                                          int32_t fragment_size) {
  const int64_t count = FragmentCount(length, fragment_size);
  if (count == 0) {
    Trace("packet: refused type 0x%x length %d fragment size %d", type, length, fragment_size);
    return nullptr;
  }
  const size_t size = kPacketHeaderSize + static_cast<size_t>(length);
  std::vector<uint8_t> packet = TakeOldest(size);
  packet.resize(size);
  if (payload != nullptr && length > 0) {
    std::memcpy(packet.data() + kPacketHeaderSize, payload, static_cast<size_t>(length));
  } else if (length > 0) {
    std::memset(packet.data() + kPacketHeaderSize, 0, static_cast<size_t>(length));
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  PacketHeader h;
  h.sequence = sequence_++;
  h.type = type;
  h.fragment_count = static_cast<uint8_t>(count);
  h.length = static_cast<uint32_t>(length);
  h.tick = PacketTickMs();
  EncodePacketHeader(h, packet.data());
  while (history_.size() >= kHistorySize) history_.pop_front();
  history_.push_back(KeptPacket{std::move(packet), fragment_size});
  return history_.back().bytes.data();
}

// A full history gives up its oldest packet's storage for the next one, so a steady
// stream frames without allocating. Storage far larger than asked for (after one huge
// message) is let go instead of being kept in circulation.
std::vector<uint8_t> PacketChannel::TakeOldest(size_t size) {
  std::vector<uint8_t> oldest;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (history_.size() < kHistorySize) return oldest;
    oldest = std::move(history_.front().bytes);
    history_.pop_front();
  }
  if (oldest.capacity() > 2 * size + kRecycleSlack) return {};
  return oldest;
}

int32_t PacketChannel::BuildAndSend(uint16_t type, const uint8_t* payload, int32_t length,
                                    int32_t fragment_size, uint32_t link_id, PacketSink& sink) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint8_t* packet = BuildPacket(type, payload, length, fragment_size);
  if (packet == nullptr) return -1;
  history_.back().for_stream = sink.IsStream();
  return SendPacket(link_id, sink, fragment_size, packet);
}

int32_t PacketChannel::SendPacket(uint32_t link_id, PacketSink& sink, int32_t fragment_size,
                                  const uint8_t* packet, const uint32_t* mask,
                                  size_t mask_words) {
  if (packet == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  PacketHeader header;
  DecodePacketHeader(packet, kPacketHeaderSize, &header);
  if (header.fragment_count <= 1) {
    return SendWhole(link_id, sink, header, const_cast<uint8_t*>(packet));
  }
  return SendFragments(link_id, sink, fragment_size, header, packet, mask, mask_words);
}

// The history copy carries the link id only for the duration of the send.
int32_t PacketChannel::SendWhole(uint32_t link_id, PacketSink& sink, PacketHeader header,
                                 uint8_t* packet) {
  header.link_id = link_id;
  EncodePacketHeader(header, packet);
  const long n = sink.Write(packet, kPacketHeaderSize + header.length);
  header.link_id = 0;
  EncodePacketHeader(header, packet);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t PacketChannel::SendFragments(uint32_t link_id, PacketSink& sink, int32_t fragment_size,
                                     PacketHeader header, const uint8_t* packet,
                                     const uint32_t* mask, size_t mask_words) {
  if (fragment_size < 1 || fragment_size > kMaxFragmentSize) return -1;
  if (scratch_.empty()) scratch_.resize(kPacketHeaderSize + kMaxFragmentSize);
  const int count = header.fragment_count;
  int64_t remaining = header.length;
  const uint8_t* slice = packet + kPacketHeaderSize;
  header.link_id = link_id;
  int32_t total = 0;
  for (int i = 0; i < count && remaining > 0; ++i, slice += fragment_size,
           remaining -= fragment_size) {
    if (!MaskSelects(mask, mask_words, i)) continue;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(remaining, fragment_size));
    header.fragment_index = static_cast<uint8_t>(i);
    header.length = n;
    EncodePacketHeader(header, scratch_.data());
    std::memcpy(scratch_.data() + kPacketHeaderSize, slice, n);
    const long sent = sink.Write(scratch_.data(), kPacketHeaderSize + n);
    if (sent < 0) {
      Trace("packet: fragment %d of %d failed", i, count);
      return sink.IsStream() || total == 0 ? -1 : total;
    }
    total += static_cast<int32_t>(sent);
  }
  return total;
}

uint32_t PacketChannel::SequenceOf(const KeptPacket& packet) {
  PacketHeader header;
  DecodePacketHeader(packet.bytes.data(), packet.bytes.size(), &header);
  return header.sequence;
}

const PacketChannel::KeptPacket* PacketChannel::FindLocked(uint32_t sequence) const {
  for (const auto& p : history_) {
    if (SequenceOf(p) == sequence) return &p;
  }
  return nullptr;
}

// A datagram never carries more than the sink's fragments: a packet cut for the stream,
// or for larger datagrams of an earlier side channel, is not one for this sink.
bool PacketChannel::Carries(const PacketSink& sink, const KeptPacket& packet) {
  if (sink.IsStream()) return true;
  const int32_t limit = sink.FragmentLimit();
  return !packet.for_stream && (limit <= 0 || packet.fragment_size <= limit);
}

PacketChannel::ResendWay PacketChannel::WayFor(uint32_t sequence,
                                               const PacketSink& datagrams) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const KeptPacket* packet = FindLocked(sequence);
  if (packet == nullptr) return ResendWay::kNone;
  return Carries(datagrams, *packet) ? ResendWay::kDatagrams : ResendWay::kStream;
}

int32_t PacketChannel::ResendSequence(uint32_t sequence, uint32_t link_id, PacketSink& sink,
                                      const uint32_t* mask, size_t mask_words) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const KeptPacket* packet = FindLocked(sequence);
  if (packet == nullptr || !Carries(sink, *packet)) return 0;
  return SendPacket(link_id, sink, packet->fragment_size, packet->bytes.data(), mask,
                    mask_words);
}

std::optional<uint32_t> PacketChannel::OldestInRange(uint32_t first, uint32_t end,
                                                     bool from_oldest, bool to_newest) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (history_.empty()) return std::nullopt;
  if (from_oldest) first = SequenceOf(history_.front());
  if (to_newest) end = SequenceOf(history_.back()) + 1;
  for (const auto& p : history_) {
    const uint32_t s = SequenceOf(p);
    if (first <= s && s < end) return s;
  }
  return std::nullopt;
}

size_t PacketChannel::HistoryCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return history_.size();
}

uint32_t PacketChannel::NextSequence() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return sequence_;
}

}  // namespace tolvane

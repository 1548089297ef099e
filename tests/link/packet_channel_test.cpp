#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/packet_channel.h"
#include "link/packet_header.h"

namespace tolvane {
namespace {

// Records every write; fails the write numbered fail_at (from 0).
class RecordingSink : public PacketSink {
 public:
  explicit RecordingSink(bool stream = true, int fail_at = -1)
      : stream_(stream), fail_at_(fail_at) {}
  long Write(const uint8_t* data, size_t size) override {
    const int index = attempts_++;
    if (index == fail_at_) return -1;
    writes.emplace_back(data, data + size);
    return static_cast<long>(size);
  }
  bool IsStream() const override { return stream_; }
  PacketHeader Header(size_t i) const {
    PacketHeader h;
    DecodePacketHeader(writes.at(i).data(), writes.at(i).size(), &h);
    return h;
  }
  int attempts() const { return attempts_; }
  std::vector<std::vector<uint8_t>> writes;

 private:
  bool stream_;
  int fail_at_;
  int attempts_ = 0;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

struct HeaderBytesCase {
  const char* name;
  PacketHeader header;
  std::vector<uint8_t> bytes;
};

// Every field at its offset, little-endian; the link id in bits 27-31 of the length word.
TEST(PacketHeaderTest, ExactBytesBothWays) {
  auto make = [](uint32_t sequence, uint16_t type, uint8_t count, uint8_t index, uint32_t length,
                 uint32_t link_id, uint64_t tick) {
    PacketHeader h;
    h.sequence = sequence;
    h.type = type;
    h.fragment_count = count;
    h.fragment_index = index;
    h.length = length;
    h.link_id = link_id;
    h.tick = tick;
    return h;
  };
  const std::vector<HeaderBytesCase> cases = {
      {"hello", make(0, MSG_HOST_HELLO, 1, 0, 176, 3, 0x0102030405060708ull),
       {0x12, 0x00, 0x00, 0x21, 0, 0, 0, 0, 0x10, 0x00, 0x01, 0x00,
        0xb0, 0x00, 0x00, 0x18, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"fragment", make(0xA1B2C3D4, MSG_VIDEO_FRAME, 255, 254, 0x07FFFFFF, 31, 0xFFEEDDCCBBAA9988ull),
       {0x12, 0x00, 0x00, 0x21, 0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x20, 0xFF, 0xFE,
        0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"empty", make(7, MSG_HEARTBEAT, 1, 0, 0, 0, 0),
       {0x12, 0x00, 0x00, 0x21, 7, 0, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"second of three", make(0x100, 0x7016, 3, 1, 0x12345, 1, 1000),
       {0x12, 0x00, 0x00, 0x21, 0x00, 0x01, 0, 0, 0x16, 0x70, 3, 1,
        0x45, 0x23, 0x01, 0x08, 0xE8, 0x03, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[24];
    EncodePacketHeader(c.header, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 24), c.bytes);
    PacketHeader back;
    ASSERT_TRUE(DecodePacketHeader(c.bytes.data(), c.bytes.size(), &back));
    EXPECT_EQ(back.magic, PACKET_MAGIC);
    EXPECT_EQ(back.sequence, c.header.sequence);
    EXPECT_EQ(back.type, c.header.type);
    EXPECT_EQ(back.fragment_count, c.header.fragment_count);
    EXPECT_EQ(back.fragment_index, c.header.fragment_index);
    EXPECT_EQ(back.length, c.header.length);
    EXPECT_EQ(back.link_id, c.header.link_id);
    EXPECT_EQ(back.tick, c.header.tick);
    EXPECT_FALSE(DecodePacketHeader(c.bytes.data(), 23, &back));
  }
}

struct FramingCase {
  int32_t length;
  std::vector<uint32_t> fragment_lengths;
};

class PacketFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PacketFramingTest, CutsPayloadIntoFragmentsWithOneHeaderEach) {
  const FramingCase& c = GetParam();
  PacketChannel channel;
  const auto payload = Pattern(static_cast<size_t>(c.length));
  const uint8_t* packet = channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), c.length, 16384);
  ASSERT_NE(packet, nullptr);
  RecordingSink sink;
  const int32_t sent = channel.SendPacket(5, sink, 16384, packet);
  ASSERT_EQ(sink.writes.size(), c.fragment_lengths.size());
  EXPECT_EQ(sent, static_cast<int32_t>(c.length + 24 * c.fragment_lengths.size()));
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < sink.writes.size(); ++i) {
    const PacketHeader h = sink.Header(i);
    EXPECT_EQ(h.magic, PACKET_MAGIC);
    EXPECT_EQ(h.sequence, 0u);
    EXPECT_EQ(h.type, MSG_VIDEO_FRAME);
    EXPECT_EQ(h.fragment_count, c.fragment_lengths.size());
    EXPECT_EQ(h.fragment_index, i);
    EXPECT_EQ(h.length, c.fragment_lengths[i]);
    EXPECT_EQ(h.link_id, 5u);
    EXPECT_EQ(h.tick, sink.Header(0).tick);
    joined.insert(joined.end(), sink.writes[i].begin() + 24, sink.writes[i].end());
  }
  EXPECT_EQ(joined, payload);
  // The kept copy never carries the link id.
  EXPECT_EQ(wire::ReadLe32(packet + 12), static_cast<uint32_t>(c.length));
}

INSTANTIATE_TEST_SUITE_P(Lengths, PacketFramingTest,
                         ::testing::Values(FramingCase{0, {0}}, FramingCase{16384, {16384}},
                                           FramingCase{16385, {16384, 1}},
                                           FramingCase{40000, {16384, 16384, 7232}}));

TEST(PacketChannelTest, NumbersMessagesPerChannelFromZero) {
  PacketChannel video, other;
  const uint8_t* v0 = video.BuildPacket(MSG_VIDEO_FRAME, nullptr, 0, 16384);
  other.BuildPacket(MSG_HEARTBEAT, nullptr, 0, 16384);
  other.BuildPacket(MSG_HEARTBEAT, nullptr, 0, 16384);
  const uint8_t* v1 = video.BuildPacket(MSG_VIDEO_FRAME, nullptr, 0, 16384);
  EXPECT_EQ(wire::ReadLe32(v0 + 4), 0u);
  EXPECT_EQ(wire::ReadLe32(v1 + 4), 1u);
  EXPECT_EQ(other.NextSequence(), 2u);
}

TEST(PacketChannelTest, KeepsTheLastThirtyMessages) {
  PacketChannel channel;
  for (int i = 0; i < 31; ++i) channel.BuildPacket(MSG_CURSOR_POSITION, nullptr, 0, 16384);
  EXPECT_EQ(channel.HistoryCount(), 30u);
  RecordingSink sink;
  EXPECT_EQ(channel.ResendSequence(0, 0, sink, nullptr, 0), 0);
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(channel.ResendSequence(1, 0, sink, nullptr, 0), 24);
  EXPECT_EQ(sink.Header(0).sequence, 1u);
}

// Storage of packets that fall out of the history is used again: whatever sizes come
// and go, every kept packet resends exactly its own header and payload.
TEST(PacketChannelTest, KeptPacketsStayWholeAcrossManyHistories) {
  PacketChannel channel;
  const size_t sizes[] = {0, 70000, 12, 1 << 20, 3000, 65536, 1, 200000};
  auto payload_of = [](uint32_t sequence, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + sequence);
    return v;
  };
  const uint32_t total = 4 * PacketChannel::kHistorySize + 3;
  for (uint32_t s = 0; s < total; ++s) {
    const auto p = payload_of(s, sizes[s % std::size(sizes)]);
    ASSERT_NE(channel.BuildPacket(MSG_VIDEO_FRAME, p.empty() ? nullptr : p.data(),
                                  static_cast<int32_t>(p.size()), 131072),
              nullptr);
  }
  EXPECT_EQ(channel.HistoryCount(), PacketChannel::kHistorySize);
  for (uint32_t s = total - PacketChannel::kHistorySize; s < total; ++s) {
    SCOPED_TRACE(s);
    const auto p = payload_of(s, sizes[s % std::size(sizes)]);
    RecordingSink sink(false);
    channel.ResendSequence(s, 0, sink, nullptr, 0);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < sink.writes.size(); ++i) {
      EXPECT_EQ(sink.Header(i).sequence, s);
      EXPECT_EQ(sink.Header(i).length, sink.writes[i].size() - kPacketHeaderSize);
      joined.insert(joined.end(), sink.writes[i].begin() + kPacketHeaderSize,
                    sink.writes[i].end());
    }
    EXPECT_EQ(joined, p);
  }
}

TEST(PacketChannelTest, MaskSelectsFragmentsOfMultiFragmentMessagesOnly) {
  PacketChannel channel;
  const auto payload = Pattern(5000);
  const uint8_t* big = channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 5000, 1000);
  const uint8_t* small = channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 10, 1000);
  const uint32_t only_two[] = {1u << 2};
  RecordingSink sink(false);
  EXPECT_EQ(channel.SendPacket(0, sink, 1000, big, only_two, 1), 1024);
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.Header(0).fragment_index, 2);
  EXPECT_EQ(sink.Header(0).fragment_count, 5);
  EXPECT_EQ(sink.writes[0][24], payload[2000]);

  const uint32_t none[] = {0};
  sink.writes.clear();
  EXPECT_EQ(channel.SendPacket(0, sink, 1000, big, none, 0), 0);  // missing words select nothing
  EXPECT_EQ(channel.SendPacket(0, sink, 1000, small, none, 1), 34);  // sent whole
  ASSERT_EQ(sink.writes.size(), 1u);
}

TEST(PacketChannelTest, FailureOfALaterFragmentFailsAStreamMessage) {
  PacketChannel channel;
  const auto payload = Pattern(40000);
  const uint8_t* packet = channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 40000, 16384);
  RecordingSink stream(true, 1);
  EXPECT_LT(channel.SendPacket(0, stream, 16384, packet), 0);
  EXPECT_EQ(stream.attempts(), 2);  // the third fragment is not tried

  RecordingSink datagrams(false, 1);
  EXPECT_EQ(channel.SendPacket(0, datagrams, 16384, packet), 16384 + 24);
  EXPECT_EQ(datagrams.attempts(), 2);
}

TEST(PacketChannelTest, RefusesMessagesItCannotFrame) {
  PacketChannel channel;
  const auto payload = Pattern(400000);
  // 400,000 bytes in 1,400-byte fragments would need 286: the 8-bit count would wrap.
  EXPECT_EQ(channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 400000, 1400), nullptr);
  EXPECT_EQ(channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 10, 0), nullptr);
  EXPECT_EQ(channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 10, 131073), nullptr);
  EXPECT_EQ(channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), -1, 16384), nullptr);
  RecordingSink refused;
  EXPECT_EQ(channel.BuildAndSend(MSG_VIDEO_FRAME, payload.data(), 400000, 1400, 0, refused), -1);
  EXPECT_TRUE(refused.writes.empty());
  EXPECT_EQ(channel.NextSequence(), 0u);
  EXPECT_EQ(channel.HistoryCount(), 0u);
  // 255 fragments is the most.
  EXPECT_NE(channel.BuildPacket(MSG_VIDEO_FRAME, payload.data(), 255 * 1400, 1400), nullptr);
  RecordingSink sink;
  EXPECT_EQ(channel.SendPacket(0, sink, 16384, nullptr), -1);
}

TEST(PacketChannelTest, RangeResendSendsOnlyTheOldestMatch) {
  PacketChannel channel;
  for (int i = 0; i < 5; ++i) channel.BuildPacket(MSG_AUDIO_FRAME, nullptr, 0, 1000);
  EXPECT_EQ(channel.OldestInRange(2, 4, false, false), 2u);
  EXPECT_EQ(channel.OldestInRange(0, 0, true, true), 0u);
  EXPECT_EQ(channel.OldestInRange(9, 20, false, false), std::nullopt);
  EXPECT_EQ(channel.OldestInRange(3, 9, false, true), 3u);
  RecordingSink sink(false);
  EXPECT_EQ(channel.ResendSequence(*channel.OldestInRange(2, 4, false, false), 0, sink, nullptr, 0),
            24);
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.Header(0).sequence, 2u);
  PacketChannel empty;
  EXPECT_EQ(empty.OldestInRange(0, 0, true, true), std::nullopt);
}

// Datagrams of at most `limit` bytes of payload each.
class LimitedDatagrams : public RecordingSink {
 public:
  explicit LimitedDatagrams(int32_t limit) : RecordingSink(false), limit_(limit) {}
  int32_t FragmentLimit() const override { return limit_; }

 private:
  int32_t limit_;
};

struct ResendWayCase {
  const char* name;
  bool built_for_stream;
  int32_t cut;     // the fragment size it was built with
  int32_t length;
  int32_t limit;   // the datagram sink's
  PacketChannel::ResendWay way;
};

// A packet goes again by datagrams only when it was cut for datagrams no larger than the
// sink's; the stream carries any packet in its own cut.
TEST(PacketChannelTest, DatagramsCarryOnlyPacketsCutForThem) {
  using Way = PacketChannel::ResendWay;
  const ResendWayCase cases[] = {
      {"built for the stream, several fragments", true, 16384, 40000, 1000, Way::kStream},
      {"built for the stream, one fragment", true, 16384, 500, 1000, Way::kStream},
      {"built for the stream, datagrams as large", true, 16384, 40000, 16384, Way::kStream},
      {"built for these datagrams", false, 1000, 40000, 1000, Way::kDatagrams},
      {"built for smaller datagrams", false, 800, 4000, 1000, Way::kDatagrams},
      {"built for larger datagrams", false, 1400, 4000, 1000, Way::kStream},
  };
  const auto payload = Pattern(40000);
  for (const ResendWayCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacketChannel channel;
    RecordingSink stream(true);
    LimitedDatagrams built_on(c.cut);
    RecordingSink& first = c.built_for_stream ? stream : static_cast<RecordingSink&>(built_on);
    ASSERT_GT(channel.BuildAndSend(MSG_VIDEO_FRAME, payload.data(), c.length, c.cut, 0, first), 0);
    stream.writes.clear();
    LimitedDatagrams datagrams(c.limit);
    EXPECT_EQ(channel.WayFor(0, datagrams), c.way);
    EXPECT_EQ(channel.WayFor(1, datagrams), Way::kNone);
    const int32_t by_datagrams = channel.ResendSequence(0, 0, datagrams, nullptr, 0);
    EXPECT_EQ(by_datagrams > 0, c.way == Way::kDatagrams);
    for (size_t i = 0; i < datagrams.writes.size(); ++i) {
      EXPECT_LE(datagrams.Header(i).length, static_cast<uint32_t>(c.limit));
    }
    const int32_t by_stream = channel.ResendSequence(0, 0, stream, nullptr, 0);
    EXPECT_EQ(by_stream, static_cast<int32_t>(c.length + 24 * stream.writes.size()));
    ASSERT_FALSE(stream.writes.empty());
    EXPECT_EQ(static_cast<int32_t>(stream.Header(0).length), std::min(c.length, c.cut))
        << "in the cut it was built with";
  }
}

}  // namespace
}  // namespace tolvane

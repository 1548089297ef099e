#pragma once

#include <cstddef>
#include <cstdint>

// Every message to or from the panel travels as one or more packets, each behind this
// 24-byte header (all fields little-endian):
//
//   0        4          8      10      11      12                    16           24
//   +--------+----------+------+-------+-------+---------------------+------------+
//   | magic  | sequence | type | count | index | length | link id<<27| tick (ms)  |
//   +--------+----------+------+-------+-------+---------------------+------------+
//
// The length word carries the payload bytes behind this header in bits 0-26 and the
// panel's link id in bits 27-31; receivers take the length from bits 0-26 only.
namespace tolvane {

inline constexpr uint32_t PACKET_MAGIC = 0x21000012;
inline constexpr size_t kPacketHeaderSize = 24;
inline constexpr uint32_t kPacketLengthMask = 0x07FFFFFF;
inline constexpr int kLinkIdShift = 27;

struct PacketHeader {
  uint32_t magic = PACKET_MAGIC;
  uint32_t sequence = 0;
  uint16_t type = 0;
  uint8_t fragment_count = 1;
  uint8_t fragment_index = 0;
  uint32_t length = 0;   // bits 0-26 only
  uint32_t link_id = 0;  // bits 27-31 of the length word
  uint64_t tick = 0;
};

// Writes 24 bytes.
void EncodePacketHeader(const PacketHeader& header, uint8_t* out);
// Reads 24 bytes; false when fewer are given. The magic is returned, not checked.
bool DecodePacketHeader(const uint8_t* data, size_t size, PacketHeader* out);
// Milliseconds of a monotonic clock, for the header's tick.
uint64_t PacketTickMs();

}  // namespace tolvane

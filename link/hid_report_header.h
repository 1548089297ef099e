#pragma once

#include <cstddef>
#include <cstdint>

// The 32-byte head of every dongle HID report, both directions, little-endian:
//
//   0   u8   report id (8)
//   1   u8   command (HID_CMD_*)
//   2   6 B  "VOSKAN", no terminator
//   8   u16  sequence number of the message (same in all of its reports)
//   10  u16  report count: ceil(length / chunk size), 0 for an empty payload
//   12  u16  index of this report, from 0
//   14  u16  chunk length: payload bytes in this report
//   16  16 B reserved (not written, ignored)
//   32  ...  payload chunk; the rest of the report carries no meaning
namespace tolvane {

inline constexpr uint8_t kHidReportId = 8;
inline constexpr size_t kHidReportHeaderSize = 32;
inline constexpr size_t kHidMagicOffset = 2;
inline constexpr size_t kHidMagicSize = 6;

struct HidReportHeader {
  uint8_t reportId = kHidReportId;
  uint8_t command = 0;
  uint16_t sequence = 0;
  uint16_t count = 0;
  uint16_t index = 0;
  uint16_t chunkLength = 0;
};

// Writes bytes 0..15 (the reserved bytes are left as they are).
void WriteHidReportHeader(uint8_t* report, const HidReportHeader& header);
// Reads the first 16 bytes of a report the caller has checked is at least that long.
HidReportHeader ReadHidReportHeader(const uint8_t* report);
// Whether bytes 2..7 of a report of `size` bytes are the magic.
bool HasHidMagic(const uint8_t* report, size_t size);
// Reports needed for `length` payload bytes; 0 for none.
uint16_t HidReportCount(size_t length, size_t chunk_size);

}  // namespace tolvane

#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// The long-press filter's own event type: a right click.
inline constexpr int kRightClickEvent = 8;

// Payload of MSG_TOUCH_DOWN / MSG_TOUCH_MOVE / MSG_TOUCH_UP from the panel, 20 bytes:
//
//   0        4        8        12       16       20
//   +--------+--------+--------+--------+--------+
//   | x i32  | y i32  | field3 | index  | field5 |   little-endian
//   +--------+--------+--------+--------+--------+
//
// x and y are pixels of the cast picture; index is the contact, 0..9 when sane.
struct InputEventRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t field3 = 0;
  int32_t index = 0;
  int32_t field5 = 0;
};
inline constexpr size_t kInputEventRecordSize = 20;

// The dongle's touch record: the event type (0x4008..0x400A) in front of the same fields.
struct DongleTouchRecord {
  int32_t type = 0;
  InputEventRecord event;
};
inline constexpr size_t kDongleTouchRecordSize = 24;

// False when the payload is too short; longer payloads are read up to the record's size.
bool ParseInputEventRecord(const uint8_t* data, size_t size, InputEventRecord* out);
bool ParseDongleTouchRecord(const uint8_t* data, size_t size, DongleTouchRecord* out);
// MSG_KEY: one u32 little-endian key code.
bool ParseKeyCode(const uint8_t* data, size_t size, uint32_t* out);

}  // namespace tolvane

#pragma once

#include <array>
#include <cstdint>

namespace tolvane {

// PointerEventRecord, payload of MSG_TOUCH_DOWN/MOVE/UP from this PC to the panel. (The
// panel's touches towards us use the same codes with a different, little-endian record.)
//   +0  u32 BE  x in panel screen pixels
//   +4  u32 BE  y in panel screen pixels
//   +8  u32     0
//   +12 u32     0
std::array<uint8_t, 16> BuildPointerEventRecord(int x, int y);

// MSG_KEY_DOWN / MSG_KEY_UP payload:
//   +0  u32 LE  SDL scancode
std::array<uint8_t, 4> BuildKeyRecord(uint32_t scancode);

// MSG_WHEEL payload (signed wheel steps as two's complement):
//   +0  u32 BE  wheel x
//   +4  u32 BE  wheel y
std::array<uint8_t, 8> BuildWheelRecord(int32_t x, int32_t y);

}  // namespace tolvane

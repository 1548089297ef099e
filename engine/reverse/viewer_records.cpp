#include "engine/reverse/viewer_records.h"

#include "link/byte_order.h"

namespace tolvane {

std::array<uint8_t, 16> BuildPointerEventRecord(int x, int y) {
  std::array<uint8_t, 16> r{};
  wire::WriteBe32(r.data(), static_cast<uint32_t>(x));
  wire::WriteBe32(r.data() + 4, static_cast<uint32_t>(y));
  return r;
}

std::array<uint8_t, 4> BuildKeyRecord(uint32_t scancode) {
  std::array<uint8_t, 4> r{};
  wire::WriteLe32(r.data(), scancode);
  return r;
}

std::array<uint8_t, 8> BuildWheelRecord(int32_t x, int32_t y) {
  std::array<uint8_t, 8> r{};
  wire::WriteBe32(r.data(), static_cast<uint32_t>(x));
  wire::WriteBe32(r.data() + 4, static_cast<uint32_t>(y));
  return r;
}

}  // namespace tolvane

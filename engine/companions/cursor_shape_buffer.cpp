#include "engine/companions/cursor_shape_buffer.h"

#include <algorithm>

#include "link/byte_order.h"

namespace tolvane {

CursorShapeBuffer::CursorShapeBuffer() : source_(kMaxPixels), payload_(kCapacity) {
  wire::WriteLe32(payload_.data(), 1);
}

uint32_t UnpremultiplyArgb(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 0 || a == 255) return argb;
  uint32_t out = argb & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t c = (argb >> shift) & 0xFFu;
    out |= std::min<uint32_t>(255u, (c * 255u + a / 2) / a) << shift;
  }
  return out;
}

bool CursorShapeBuffer::Build(const CursorImageInfo& info) {
  if (info.width <= 0 || info.height <= 0 || info.width > kMaxSide || info.height > kMaxSide) {
    return false;
  }
  const size_t count = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
  uint8_t* h = payload_.data();
  wire::WriteLe32(h + 4, static_cast<uint32_t>(info.hotX));
  wire::WriteLe32(h + 8, static_cast<uint32_t>(info.hotY));
  wire::WriteLe32(h + 12, static_cast<uint32_t>(info.width));
  wire::WriteLe32(h + 16, static_cast<uint32_t>(info.height));
  wire::WriteLe32(h + 20, static_cast<uint32_t>(count * 4));
  wire::WriteLe32(h + 24, 32);
  wire::WriteLe32(h + 28, 0);
  // The panel draws a transparent white as opaque white (over the first side x side
  // pixels, as the panel expects).
  const size_t side = static_cast<size_t>(std::min(info.width, info.height));
  uint8_t* px = h + kHeaderSize;
  for (size_t i = 0; i < count; ++i, px += 4) {
    uint32_t v = UnpremultiplyArgb(source_[i]);
    if (i < side * side && v == 0x00FFFFFFu) v = 0xFFFFFFFFu;
    wire::WriteLe32(px, v);  // little-endian 0xAARRGGBB is B, G, R, A
  }
  size_ = kHeaderSize + count * 4;
  return true;
}

}  // namespace tolvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/x11/cursor_source.h"

namespace tolvane {

// MSG_CURSOR_SHAPE payload: a 32-byte header, little-endian u32 fields, then the pixels.
//   +0  1                 +16 height
//   +4  hot spot x        +20 pixel bytes = width x height x 4
//   +8  hot spot y        +24 32 (bits per pixel)
//   +12 width             +28 0
//   +32 rows top down, 4 bytes a pixel: blue, green, red, alpha (straight, not
//       premultiplied)
// Both buffers are allocated once, for the largest cursor that is sent (200x200).
class CursorShapeBuffer {
 public:
  static constexpr int kMaxSide = 200;
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kMaxPixels = static_cast<size_t>(kMaxSide) * kMaxSide;
  static constexpr size_t kCapacity = kHeaderSize + kMaxPixels * 4;  // 160,032 bytes

  CursorShapeBuffer();

  // Where the cursor source puts premultiplied ARGB pixels (room for kMaxPixels).
  uint32_t* source_pixels() { return source_.data(); }

  // Builds the payload from `info` and source_pixels(). False for a cursor wider or
  // taller than 200 (never sent) or an empty one; the previous payload is then kept.
  bool Build(const CursorImageInfo& info);

  const uint8_t* data() const { return payload_.data(); }
  size_t size() const { return size_; }

 private:
  std::vector<uint32_t> source_;
  std::vector<uint8_t> payload_;
  size_t size_ = 0;
};

// Premultiplied ARGB -> straight 0xAARRGGBB.
uint32_t UnpremultiplyArgb(uint32_t argb);

}  // namespace tolvane

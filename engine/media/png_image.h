#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

// One PNG decoded to straight (not premultiplied) RGBA, 8 bits a channel, rows packed.
class PngImage {
 public:
  // Pictures larger than this on either side are refused rather than allocated.
  static constexpr int kMaxSide = 4096;

  // Decodes `data`; any earlier picture is released first. False (and empty) when the
  // bytes are not a PNG this program can use.
  bool LoadFromMemory(const uint8_t* data, size_t size);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::vector<uint8_t>& Rgba() const { return rgba_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgba_;
};

}  // namespace tolvane

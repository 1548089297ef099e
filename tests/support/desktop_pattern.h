#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A moving desktop-like picture for encoder tests and benchmarks: a gradient wallpaper,
// a "window" of text-like stripes that scrolls, a sliding block and a patch of noise,
// so every picture differs from the one before in a way an encoder has to pay for.
namespace tolvane::test {

inline void DrawDesktopArgb(std::vector<uint8_t>* argb, int width, int height, int frame) {
  argb->resize(static_cast<size_t>(width) * height * 4);
  uint32_t seed = 2463534242u + static_cast<uint32_t>(frame) * 7919u;
  const int win_x = width / 8, win_y = height / 8, win_w = width / 2, win_h = height / 2;
  const int block = height / 6;
  const int block_x = (frame * 9) % (width - block);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = argb->data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      uint8_t b = static_cast<uint8_t>(90 + y * 80 / height);
      uint8_t g = static_cast<uint8_t>(60 + x * 60 / width);
      uint8_t r = 40;
      if (x >= win_x && x < win_x + win_w && y >= win_y && y < win_y + win_h) {
        const int line = (y - win_y + frame * 3) % 14;
        const bool ink = line < 9 && ((x * 7 + line * 13 + (y - win_y + frame * 3) / 14 * 31) % 23) < 11;
        b = g = r = ink ? 30 : 235;
      }
      if (y >= height - block && x >= block_x && x < block_x + block) {
        r = 220;
        g = 120;
        b = 20;
      }
      if (x >= width * 3 / 4 && y < height / 4) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        r = g = b = static_cast<uint8_t>(96 + (seed & 63));
      }
      row[x * 4 + 0] = b;
      row[x * 4 + 1] = g;
      row[x * 4 + 2] = r;
      row[x * 4 + 3] = 255;
    }
  }
}

}  // namespace tolvane::test

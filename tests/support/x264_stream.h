#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::test {

struct Yuv {
  uint8_t y, u, v;
};

// Encodes one flat-coloured picture per entry of `colors` with libx264 (baseline, Annex B,
// parameter sets before every key frame) and returns the NAL units, each behind a 4-byte
// start code, in stream order, as a panel sends them.
std::vector<std::vector<uint8_t>> EncodeFlatPictures(int width, int height,
                                                     const std::vector<Yuv>& colors,
                                                     int keyInterval = 30);

// Black and white columns one pixel wide, the finest detail of a panel's text: shown
// smaller, they turn grey when filtered and stay black and white when point-sampled.
std::vector<std::vector<uint8_t>> EncodeStripedPictures(int width, int height, int count);

// Moving content (a gradient that shifts each picture) at an average bit rate, for benchmarks.
std::vector<std::vector<uint8_t>> EncodeMovingPictures(int width, int height, int count,
                                                       int bitrateKbps = 8000);

// The NAL unit type (low 5 bits of the header byte behind the 4-byte start code).
inline int NalType(const std::vector<uint8_t>& unit) { return unit.size() > 4 ? unit[4] & 0x1F : -1; }

}  // namespace tolvane::test

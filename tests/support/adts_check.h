#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Checks encoded audio the way a panel would hear it: ffmpeg decodes the ADTS stream.
namespace tolvane::test {

struct DecodedAudio {
  bool ok = false;
  uint32_t rate = 0;        // as ffprobe reports the stream
  uint32_t channels = 0;
  std::string profile;
  std::vector<int16_t> mono;  // decoded and mixed to mono at `rate`
};

DecodedAudio DecodeAdts(const std::vector<uint8_t>& adts);

// The frequency of a loud tone from the lengths of its cycles; 0 when most of the signal
// is not a steady tone.
double EstimateToneHz(const std::vector<int16_t>& mono, uint32_t rate);

// Interleaved 16-bit little-endian PCM of a sine.
std::vector<uint8_t> SinePcm(double hz, uint32_t rate, uint8_t channels, size_t frames,
                             double amplitude = 0.5, size_t startFrame = 0);

}  // namespace tolvane::test

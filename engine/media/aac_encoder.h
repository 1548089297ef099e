#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// AAC-LC in ADTS frames with FAAC, from interleaved 16-bit PCM.
namespace tolvane {

// MSG_AUDIO_FORMAT payload, 20 bytes:
//
//   0       4          8      12     16            18   20
//   +-------+----------+------+------+-------------+----+
//   | u32LE | u32LE    | u32LE| u32LE| u16BE ASC   | u16|
//   |  20   | channels | rate |  2   |             |  0 |
//   +-------+----------+------+------+-------------+----+
//   ASC = object type 2 (5 bits) | sampling index (4 bits) | channels (4 bits) | 000
using AudioFormatRecord = std::array<uint8_t, 20>;

// The ADTS sampling frequency index of a rate, or -1 for a rate the table lacks (index 15
// would need an explicit 24-bit rate that the record's 16-bit word cannot carry).
int SamplingFrequencyIndex(uint32_t rate);
AudioFormatRecord BuildAudioFormatRecord(uint32_t rate, uint8_t channels);

// Rates the encoder takes: the table's, except 7350 Hz, which FAAC labels with the index
// of 8000 Hz (a decoder would play it too fast).
bool AacEncoderSupportsRate(uint32_t rate);

class AacEncoder {
 public:
  AacEncoder() = default;
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  // Opens FAAC for a supported rate and 1 to 6 channels. False when refused.
  bool Open(uint32_t rate, uint8_t channels);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  // PCM bytes one Encode call takes: 16 bits x FAAC's input samples / 8.
  size_t BytesPerEncode() const { return bytesPerEncode_; }
  size_t MaxOutputBytes() const { return output_.size(); }

  // Encodes exactly BytesPerEncode() bytes of PCM. Returns the length of the ADTS frame
  // now in Output() (0 while FAAC still fills its look-ahead), or -1 on error.
  int Encode(const uint8_t* pcm);
  const uint8_t* Output() const { return output_.data(); }

 private:
  void* handle_ = nullptr;
  size_t bytesPerEncode_ = 0;
  std::vector<uint8_t> output_;
  std::vector<int16_t> samples_;  // aligned copy of the PCM for FAAC's 16-bit input
};

}  // namespace tolvane

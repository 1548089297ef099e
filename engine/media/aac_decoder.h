#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tolvane {

struct AacFrameInfo {
  int sampleRate = 0;
  int channels = 0;
  int frameSize = 0;  // samples per channel in this frame
};

// One AAC stream in ADTS framing decoded to 16-bit interleaved PCM. Input left over from a
// message (a partial frame) stays inside for the next one, so each stream needs its own
// decoder: the panel's sound and the BYOM microphone never share one.
class AacDecoder {
 public:
  using FrameFn = std::function<void(const int16_t* pcm, const AacFrameInfo& info)>;

  // Null when the decoder cannot be opened.
  static std::shared_ptr<AacDecoder> Create();
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  // Decodes every whole frame in data (a message may carry several) and calls onFrame for
  // each, with frameSize x channels samples. Returns the number of frames decoded.
  int Decode(const uint8_t* data, size_t len, const FrameFn& onFrame);

 private:
  struct Handle;
  explicit AacDecoder(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tolvane

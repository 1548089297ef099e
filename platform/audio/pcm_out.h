#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane {

// A playback device for 16-bit interleaved PCM. Used from one thread at a time, except
// Interrupt, which any thread may call.
class PcmOut {
 public:
  virtual ~PcmOut() = default;
  virtual bool Open(int sampleRate, int channels) = 0;
  // Blocks until the device has taken the block (it is then "played" as far as we care).
  virtual bool Write(const int16_t* samples, size_t bytes) = 0;
  // Waits for what the device holds to play out; its buffer is kept short, so this is brief,
  // and the wait is bounded even when the device has stopped taking data.
  virtual void Drain() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The output is being shut down: an Open or Write waiting for the device returns false at
  // once, and so do later ones. Drain (bounded) and Close still work.
  virtual void Interrupt() = 0;
};

// The default output through PulseAudio (or `sink` when given).
std::unique_ptr<PcmOut> CreatePulsePcmOut(const std::string& streamName,
                                          const std::string& sink = "");

}  // namespace tolvane

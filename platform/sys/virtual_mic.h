#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The BYOM microphone as the program sees it: a recording device for other applications,
// fed with the PCM the program writes into it.
namespace tolvane {

class VirtualMic {
 public:
  virtual ~VirtualMic() = default;
  // False when the device cannot be made available.
  virtual bool Open() = 0;
  // True while the device is there to record from.
  virtual bool IsOpen() const = 0;
  // After Open, makes the device available again when it was lost (the sound server
  // restarted); true when it is available. Nothing to do for devices that cannot be lost.
  virtual bool Recover() { return IsOpen(); }
  // True while another application records from the device. False when not open.
  virtual bool IsInUse() = 0;
  // 16-bit interleaved PCM at the given rate and channel count; the format may change
  // between calls. False when not open or the write failed.
  virtual bool Write(const int16_t* samples, size_t bytes, int sampleRate, int channels) = 0;
  // From any thread, when the writing ends: a Write waiting for the device returns false at
  // once, and so do later ones. Nothing to do for devices whose writes never wait.
  virtual void Interrupt() {}
  virtual void Close() = 0;
};

// The BYOM microphone of this system's sound server.
std::unique_ptr<VirtualMic> CreateSystemVirtualMic();

}  // namespace tolvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sys/virtual_mic.h"

namespace tolvane {

// The BYOM microphone device as the bridge holds it. Calls go straight to the device, which
// is safe from several threads.
class BYOMMicDevice {
 public:
  // The device stays closed until OpenDevice; a null device never opens.
  explicit BYOMMicDevice(std::unique_ptr<VirtualMic> device) : device_(std::move(device)) {}
  ~BYOMMicDevice() {
    if (device_) device_->Close();
  }
  BYOMMicDevice(const BYOMMicDevice&) = delete;
  BYOMMicDevice& operator=(const BYOMMicDevice&) = delete;

  // One open try.
  bool OpenDevice() { return device_ && device_->Open(); }
  bool IsOpen() const { return device_ && device_->IsOpen(); }
  // Makes an opened device available again after the sound server lost it.
  bool Recover() { return device_ && device_->Recover(); }
  // True while an application records from the microphone; false when it is not open.
  bool IsInUse() { return IsOpen() && device_->IsInUse(); }
  bool Write(const int16_t* pcm, size_t bytes, int sampleRate, int channels) {
    return IsOpen() && device_->Write(pcm, bytes, sampleRate, channels);
  }
  // Ends a write waiting for a sound server that stopped answering; later writes fail.
  void Interrupt() {
    if (device_) device_->Interrupt();
  }

 private:
  std::unique_ptr<VirtualMic> device_;
};

}  // namespace tolvane

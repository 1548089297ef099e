#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byom/byom_mic_device.h"
#include "platform/audio/pcm_out.h"

namespace tolvane {

// The BYOM microphone as a playback device, so that a PcmPlayer's writer thread feeds it:
// the thread that delivers panel messages then never waits for the sound server. The
// device keeps its own open state; "open" here only carries the format of the blocks.
class MicPcmOut : public PcmOut {
 public:
  explicit MicPcmOut(std::shared_ptr<BYOMMicDevice> device) : device_(std::move(device)) {}

  bool Open(int sampleRate, int channels) override {
    rate_ = sampleRate;
    channels_ = channels;
    open_ = true;
    return true;
  }
  bool Write(const int16_t* samples, size_t bytes) override {
    return device_ && device_->Write(samples, bytes, rate_, channels_);
  }
  void Drain() override {}
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  // Only at the writer's end: a hung sound server must not hold it.
  void Interrupt() override {
    if (device_) device_->Interrupt();
  }

 private:
  std::shared_ptr<BYOMMicDevice> device_;
  int rate_ = 0;
  int channels_ = 0;
  bool open_ = false;
};

}  // namespace tolvane

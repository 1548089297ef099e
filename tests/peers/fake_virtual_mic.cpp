/*
 * Implements the fake microphone device and its handles in the same way as the camera fake. Each
 * FakeVirtualMic made by MakeMic keeps the FakeMicDevice alive and changes its counters under the
 * device's mutex. Write records only the byte count, rate and channel count, not the samples.
 * HoldWrites and the released_ condition let a test block writers in the middle of a call and then
 * release them.
 */
#include "tests/peers/fake_virtual_mic.h"

namespace tolvane::test {

class FakeVirtualMic : public VirtualMic {
 public:
  explicit FakeVirtualMic(std::shared_ptr<FakeMicDevice> device) : device_(std::move(device)) {}
  bool Open() override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    // Failed opens count as attempts, and a negative failure count fails every open.
    ++device_->openAttempts_;
    if (device_->openFailures_ < 0) return false;
    if (device_->openFailures_ > 0) {
      --device_->openFailures_;
      return false;
    }
    open_ = true;
    return true;
  }
  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    return open_;
  }
  bool IsInUse() override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    return open_ && device_->inUse_;
  }
  bool Write(const int16_t*, size_t bytes, int sampleRate, int channels) override {
    std::unique_lock<std::mutex> lock(device_->mutex_);
    // The thread is recorded before the hold wait, so WrittenOn is already true for a write that
    // HoldWrites still blocks.
    device_->writers_.insert(std::this_thread::get_id());
    // Waiting releases the mutex, so HoldWrites(false) and Close can run meanwhile; a handle
    // closed during the hold returns false once released and adds nothing.
    device_->released_.wait(lock, [this] { return !device_->holdWrites_; });
    if (!open_) return false;
    device_->bytes_ += bytes;
    ++device_->writes_;
    // Only the latest successful write's rate and channel count are kept.
    device_->rate_ = sampleRate;
    device_->channels_ = channels;
    return true;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    open_ = false;
  }

 private:
  std::shared_ptr<FakeMicDevice> device_;
  bool open_ = false;  // guarded by the device's mutex
};

std::unique_ptr<VirtualMic> FakeMicDevice::MakeMic() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handles_;
  }
  return std::make_unique<FakeVirtualMic>(shared_from_this());
}

void FakeMicDevice::SetOpenFailures(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  openFailures_ = n;
}
void FakeMicDevice::HoldWrites(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  // notify_all wakes every blocked writer; each one rechecks holdWrites_, so HoldWrites(true) only
  // wakes them to wait again.
  holdWrites_ = hold;
  released_.notify_all();
}
bool FakeMicDevice::WrittenOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writers_.count(thread) != 0;
}
void FakeMicDevice::SetInUse(bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  inUse_ = inUse;
}
int FakeMicDevice::OpenAttempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openAttempts_;
}
int FakeMicDevice::HandlesMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_;
}
size_t FakeMicDevice::BytesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}
int FakeMicDevice::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}
int FakeMicDevice::LastRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}
int FakeMicDevice::LastChannels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

}  // namespace tolvane::test

/*
 * Implements the fake camera device and the handles it gives out. FakeCameraDevice holds all
 * scripted and recorded state under one mutex. Each FakeVirtualCamera made by MakeCamera keeps a
 * shared pointer to that device, so the device outlives its handles and every handle sees the same
 * settings and frame list. Handles count open attempts, use up scripted open failures and append
 * written frames, notifying changed_ so the Wait methods wake. FakeNodeControl keeps a video
 * node's format in its own separately shared State.
 */
#include "tests/peers/fake_virtual_camera.h"

namespace tolvane::test {

// Each handle has its own open flag, so two handles from one device open and close independently
// while sharing counters, formats and frames.
class FakeVirtualCamera : public VirtualCamera {
 public:
  explicit FakeVirtualCamera(std::shared_ptr<FakeCameraDevice> device)
      : device_(std::move(device)) {}

  bool Open() override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    // Counted before the failure check, so failed opens count too: after SetOpenFailures(2), three
    // Open calls return false, false, true and OpenAttempts reads 3.
    ++device_->openAttempts_;
    // Any negative count fails every open and is never decremented.
    if (device_->openFailures_ < 0) return false;
    if (device_->openFailures_ > 0) {
      --device_->openFailures_;
      return false;
    }
    open_ = true;
    return true;
  }
  bool IsOpen() const override { return open_; }
  bool ReadFormat(CameraFormat* out) override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    // ReadFormat yields the format set by SetFormat, while CurrentFormat yields the one
    // SetCurrentFormat may have changed since, and CurrentFormat ignores readFormatFails_.
    if (!open_ || device_->readFormatFails_) return false;
    *out = device_->format_;
    return true;
  }
  bool CurrentFormat(CameraFormat* out) override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (!open_) return false;
    *out = device_->current_;
    return true;
  }
  bool IsInUse() override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    return open_ && device_->inUse_;
  }
  bool WriteFrame(const uint8_t* record, size_t len) override {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (!open_ || device_->writeFails_) return false;
    // Copies len bytes from record; a frame written while writes fail or the handle is closed is
    // not recorded.
    device_->frames_.emplace_back(record, record + len);
    device_->changed_.notify_all();
    return true;
  }
  void Close() override { open_ = false; }

 private:
  std::shared_ptr<FakeCameraDevice> device_;
  bool open_ = false;
};

// shared_from_this needs the device to be owned by a shared_ptr already; otherwise it throws
// std::bad_weak_ptr.
std::unique_ptr<VirtualCamera> FakeCameraDevice::MakeCamera() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handles_;
  }
  return std::make_unique<FakeVirtualCamera>(shared_from_this());
}

void FakeCameraDevice::SetOpenFailures(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  openFailures_ = n;
}
void FakeCameraDevice::SetFormat(CameraFormat format) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = current_ = format;
}
void FakeCameraDevice::SetCurrentFormat(CameraFormat format) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = format;
}
void FakeCameraDevice::SetReadFormatFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  readFormatFails_ = fails;
}
void FakeCameraDevice::SetInUse(bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  inUse_ = inUse;
}
void FakeCameraDevice::SetWriteFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeFails_ = fails;
}
int FakeCameraDevice::OpenAttempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openAttempts_;
}
int FakeCameraDevice::HandlesMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_;
}
std::vector<std::vector<uint8_t>> FakeCameraDevice::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
size_t FakeCameraDevice::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}
bool FakeCameraDevice::WaitForFrames(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked at once and again on each notify from WriteFrame, so frames written
  // before the call count toward n.
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}
bool FakeCameraDevice::WaitForFrame(
    const std::function<bool(const std::vector<uint8_t>&)>& match,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // seen survives across wake-ups, so each frame is passed to match only once, oldest first,
  // including frames already there when the wait began.
  size_t seen = 0;
  return changed_.wait_for(lock, timeout, [&] {
    for (; seen < frames_.size(); ++seen) {
      if (match(frames_[seen])) return true;
    }
    return false;
  });
}

// The fd is ignored; the answer always comes from the shared State and never fails.
bool FakeNodeControl::GetOutputFormat(int, uint32_t* width, uint32_t* height) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *width = state_->width;
  *height = state_->height;
  return true;
}

bool FakeNodeControl::SetOutputFormat(int, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Refused calls are counted too; a refused set leaves width and height unchanged.
  ++state_->setCalls;
  if (state_->refuseSet) return false;
  state_->width = width;
  state_->height = height;
  return true;
}

}  // namespace tolvane::test

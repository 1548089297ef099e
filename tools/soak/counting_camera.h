#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sys/virtual_camera.h"

namespace tolvane::soak {

// The BYOM camera for a long run (no camera driver loads here): always present, always in
// use by some viewer, 1280x720; it counts the frames written and keeps none, as a real
// device hands them on. (The tests' recording stand-in keeps every frame, which over an
// hour would look like the program's leak.)
class CountingCamera : public VirtualCamera {
 public:
  explicit CountingCamera(std::shared_ptr<std::atomic<uint64_t>> frames)
      : frames_(std::move(frames)) {}

  bool Open() override {
    open_ = true;
    return true;
  }
  bool IsOpen() const override { return open_; }
  bool ReadFormat(CameraFormat* out) override { return CurrentFormat(out); }
  bool CurrentFormat(CameraFormat* out) override {
    if (!open_) return false;
    *out = CameraFormat{1280, 720, 0, 0};
    return true;
  }
  bool IsInUse() override { return open_; }
  bool WriteFrame(const uint8_t*, size_t) override {
    if (!open_) return false;
    ++*frames_;
    return true;
  }
  void Close() override { open_ = false; }

 private:
  std::shared_ptr<std::atomic<uint64_t>> frames_;
  bool open_ = false;
};

}  // namespace tolvane::soak

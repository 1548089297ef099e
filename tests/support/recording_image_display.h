#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/base/image_display.h"

namespace tolvane::test {

// Stands in for the viewer window: keeps a summary of every picture it is shown.
class RecordingImageDisplay : public ImageDisplay {
 public:
  struct Shown {
    int width, height, size;
    uint8_t y, u, v;  // the centre sample of each plane
    const uint8_t* pointer;
  };
  RecordingImageDisplay(int w = 0, int h = 0) : w_(w), h_(h) {}

  int ShowFrame(int reserved, const uint8_t* p, int w, int h, int size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Shown s{w, h, size, 0, 0, 0, p};
    if (p != nullptr && w > 1 && h > 1) {
      const size_t ySize = size_t(w) * h;
      const size_t cw = (w + 1) / 2;
      const size_t cSize = cw * ((h + 1) / 2);
      s.y = p[size_t(h / 2) * w + w / 2];
      s.u = p[ySize + size_t(h / 4) * cw + cw / 2];
      s.v = p[ySize + cSize + size_t(h / 4) * cw + cw / 2];
    }
    reservedSeen_ |= reserved != 0;
    shown_.push_back(s);
    cv_.notify_all();
    return 0;
  }
  int GetWidth() override { return w_; }
  int GetHeight() override { return h_; }
  int ShowBlank() override { return 0; }
  void Wake() override { ++wakes_; }
  int Wakes() const { return wakes_.load(); }

  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  std::vector<Shown> Pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  bool ReservedSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reservedSeen_;
  }

 private:
  int w_, h_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Shown> shown_;
  bool reservedSeen_ = false;
  std::atomic<int> wakes_{0};
};

}  // namespace tolvane::test

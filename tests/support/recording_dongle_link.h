#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/cast/dongle_link.h"

namespace tolvane::test {

// Stands in for the USB dongle: records what the engine hands it.
class RecordingDongleLink : public DongleLink {
 public:
  struct Notice {
    bool start = false;
    uint8_t flag = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  std::atomic<bool> open{true};

  bool IsOpen() const override { return open; }
  int SendVideo(const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open) return -1;
    video_.emplace_back(data, data + length);
    return length;
  }
  int SendAudio(const uint8_t*, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open) return -1;
    ++audio_;
    return length;
  }
  int SendEnvelope(uint32_t type, const uint8_t*, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open) return -1;
    envelopes_.push_back(type);
    return length;
  }
  int SendCastStart(uint8_t flag, uint32_t width, uint32_t height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({true, flag, width, height});
    return open ? 28 : -1;
  }
  int SendCastStop(uint8_t flag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back({false, flag, 0, 0});
    return open ? 28 : -1;
  }

  std::vector<std::vector<uint8_t>> Video() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  std::vector<uint32_t> Envelopes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return envelopes_;
  }
  std::vector<Notice> Notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> video_;
  std::vector<uint32_t> envelopes_;
  int audio_ = 0;
  std::vector<Notice> notices_;
};

}  // namespace tolvane::test

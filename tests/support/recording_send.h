#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tolvane::test {

// Stands in for the engine's send to the panel: records every message type and payload.
class RecordingSend {
 public:
  struct Sent {
    uint16_t type;
    std::vector<uint8_t> payload;
  };

  int operator()(uint16_t type, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({type, data ? std::vector<uint8_t>(data, data + len) : std::vector<uint8_t>{}});
    changed_.notify_all();
    return static_cast<int>(len);
  }

  size_t Count(uint16_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& s : sent_) n += s.type == type ? 1 : 0;
    return n;
  }
  std::vector<Sent> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Waits until `count` messages of `type` were sent; false on time-out.
  bool WaitForCount(uint16_t type, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& s : sent_) n += s.type == type ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Sent> sent_;
};

}  // namespace tolvane::test

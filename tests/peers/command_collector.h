/*
 * Tests pass Handler() to a HidClient and then use WaitFor and Entries from their own thread. All
 * three share one mutex-guarded list, and the handler's notify wakes WaitFor. The returned handler
 * captures this, so the collector must outlive any client holding it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "link/hid_client.h"

namespace tolvane::test {

// Records the commands a HidClient hands to its handlers.
class CommandCollector {
 public:
  struct Entry {
    int command = 0;
    std::vector<uint8_t> payload;
  };

  DongleCommandHandler Handler() {
    return [this](void*, HidClient*, int command, const uint8_t* payload, int length) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copies length bytes from payload, so payload only needs to stay valid for the call. The
      // handler ignores its first two arguments and always returns 0.
      entries_.push_back({command, std::vector<uint8_t>(payload, payload + length)});
      cv_.notify_all();
      return 0;
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // n counts every entry since construction, so after one entry has arrived, WaitFor(2) needs
    // just one more.
    return cv_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
  }
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace tolvane::test

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tolvane::test {

// Stands in for the panel link: records every message the engine sends.
class RecordingSender {
 public:
  struct Message {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
  };

  int Send(uint16_t type, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(Message{type, std::vector<uint8_t>(data, data + len)});
    cv_.notify_all();
    return static_cast<int>(len);
  }

  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  size_t Count(uint16_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& m : messages_) n += m.type == type ? 1 : 0;
    return n;
  }

  // Waits until at least `n` messages of `type` were sent; false on time-out.
  bool WaitForCount(uint16_t type, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t c = 0;
      for (const auto& m : messages_) c += m.type == type ? 1 : 0;
      return c >= n;
    });
  }

  // The payloads of `type` sent from message number `from` on, concatenated.
  std::vector<uint8_t> Joined(uint16_t type, size_t from = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    for (size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].type == type) {
        out.insert(out.end(), messages_[i].payload.begin(), messages_[i].payload.end());
      }
    }
    return out;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

}  // namespace tolvane::test

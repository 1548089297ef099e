#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::test {

// Records panel messages handed to a send function, tagged by the link that took them.
class SentMessages {
 public:
  struct Message {
    std::string link;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
  };

  std::function<int(uint16_t, const uint8_t*, size_t)> Link(std::string name) {
    return [this, name](uint16_t type, const uint8_t* data, size_t len) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({name, type, std::vector<uint8_t>(data, data + len)});
      cv_.notify_all();
      return static_cast<int>(len);
    };
  }

  std::vector<Message> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<Message> Of(const std::string& link, uint16_t type) const {
    std::vector<Message> out;
    for (const Message& m : All()) {
      if (m.link == link && m.type == type) out.push_back(m);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  // Waits until at least `count` messages of this link and type were sent.
  bool WaitFor(const std::string& link, uint16_t type, size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const Message& m : messages_) n += (m.link == link && m.type == type) ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

}  // namespace tolvane::test

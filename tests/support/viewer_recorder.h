#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/reverse/viewer_link.h"

namespace tolvane::test {

// The panel's side of a viewer: every message sent and every window post, in order.
class ViewerRecorder {
 public:
  struct Sent {
    uint16_t type;
    std::vector<uint8_t> payload;
  };

  ViewerLink Link() {
    ViewerLink link;
    link.send = [this](uint16_t type, const uint8_t* data, size_t len) { return Send(type, data, len); };
    link.post = [this](unsigned message) {
      std::lock_guard<std::mutex> lock(mutex_);
      posts_.push_back(message);
      cv_.notify_all();
    };
    return link;
  }
  int Send(uint16_t type, const uint8_t* data, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({type, std::vector<uint8_t>(data, data + len)});
    cv_.notify_all();
    return static_cast<int>(len);
  }
  // Waits until at least `n` messages were sent.
  bool WaitSent(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
  }
  bool WaitPost(unsigned message, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (unsigned p : posts_) {
        if (p == message) return true;
      }
      return false;
    });
  }
  std::vector<Sent> SentMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<unsigned> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  size_t Count(uint16_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& s : sent_) n += s.type == type ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    posts_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::vector<unsigned> posts_;
};

// Polls `condition` until it holds or the time is up.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tolvane::test

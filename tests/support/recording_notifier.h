#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/base/engine_notifier.h"

namespace tolvane::test {

// Records every posted window message; tests wait for and inspect them.
class RecordingNotifier : public EngineNotifier {
 public:
  void Post(WindowMessage m) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }

  std::vector<WindowMessage> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // Waits until a message with this number was posted; returns it (message 0 on time-out).
  WindowMessage WaitFor(unsigned message, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    WindowMessage found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : messages_) {
        if (m.message == message) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  size_t Count(unsigned message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& m : messages_) n += m.message == message ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<WindowMessage> messages_;
};

}  // namespace tolvane::test

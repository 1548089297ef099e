#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvane {

// The capture-started event of a cast: the capture loop signals it when it has its first
// picture, the cursor thread waits for it. Auto-reset: one wait consumes one signal.
class CaptureStartedEvent {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  // True when the event was (or becomes) signalled within `timeout`; clears it.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace tolvane

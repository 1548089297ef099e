#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tolvane {

// An auto-reset event that lives as long as its owner, so a signal from another thread
// never meets a closed handle. A waiter arms it (Reset) before it makes the request the
// signal answers; an answer that comes before the wait begins is therefore kept.
class CastEvent {
 public:
  void Reset();
  void Set();
  // Wakes waiters so they look at their stop condition again.
  void Wake();
  // Waits until set (and consumes the signal), until `stopped` returns true or the time
  // is up. True only when the event was set.
  bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& stopped);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace tolvane

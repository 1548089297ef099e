#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tolvane {

// The program's one event: auto-reset by default (a successful wait consumes the
// signal), or manual-reset (it stays signalled until Reset). It lives as long as its
// owner, so a signal from another thread never meets a closed handle. A waiter that arms
// it (Reset) before making the request the signal answers keeps an early answer.
class SyncEvent {
 public:
  explicit SyncEvent(bool manual_reset = false) : manual_reset_(manual_reset) {}
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  void Signal();
  void Set() { Signal(); }
  void Reset();
  // Wakes waiters so they look at their stop condition again.
  void Wake();
  bool IsSignaled() const;

  // Waits until signalled, until `stopped` returns true or the time is up; true only
  // when signalled. An auto-reset event is cleared on the way out either way.
  bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& stopped = {});
  bool TimedWait(unsigned timeout_ms) { return WaitFor(std::chrono::milliseconds(timeout_ms)); }
  void Wait();

 private:
  const bool manual_reset_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

}  // namespace tolvane

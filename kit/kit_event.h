#pragma once

#include <condition_variable>
#include <mutex>

namespace tolvane {

// A kit event: auto-reset by default (a successful wait consumes the signal), or
// manual-reset (stays signalled until Reset).
class KitEvent {
 public:
  explicit KitEvent(bool manual_reset = false) : manual_reset_(manual_reset) {}

  void Signal();
  void Reset();
  // Waits up to `timeout_ms`; true when signalled, false on time-out.
  bool TimedWait(unsigned timeout_ms);
  void Wait();
  bool IsSignaled() const;

 private:
  const bool manual_reset_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

inline bool KitEventTimedWait(KitEvent& event, unsigned timeout_ms) {
  return event.TimedWait(timeout_ms);
}

}  // namespace tolvane

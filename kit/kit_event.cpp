#include "kit/kit_event.h"

#include <chrono>

namespace tolvane {

void KitEvent::Signal() {
  // Notified under the lock: a waiter that wakes may destroy the event at once, and must
  // not do so while this call still touches it.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manual_reset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void KitEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool KitEvent::TimedWait(unsigned timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return signaled_; })) {
    return false;
  }
  if (!manual_reset_) signaled_ = false;
  return true;
}

void KitEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return signaled_; });
  if (!manual_reset_) signaled_ = false;
}

bool KitEvent::IsSignaled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaled_;
}

}  // namespace tolvane

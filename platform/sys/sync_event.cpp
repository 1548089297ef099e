#include "platform/sys/sync_event.h"

namespace tolvane {

void SyncEvent::Signal() {
  // Notified under the lock: a waiter that wakes may destroy the event at once, and must
  // not do so while this call still touches it.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  cv_.notify_all();
}

void SyncEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

void SyncEvent::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

bool SyncEvent::IsSignaled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaled_;
}

bool SyncEvent::WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return signaled_ || (stopped && stopped()); });
  const bool was = signaled_;
  if (!manual_reset_) signaled_ = false;
  return was;
}

void SyncEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return signaled_; });
  if (!manual_reset_) signaled_ = false;
}

}  // namespace tolvane

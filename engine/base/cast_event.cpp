#include "engine/base/cast_event.h"

namespace tolvane {

void CastEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

void CastEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

void CastEvent::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

bool CastEvent::WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return set_ || (stopped && stopped()); });
  const bool was_set = set_;
  set_ = false;
  return was_set;
}

}  // namespace tolvane

#include "engine/cast/rate_window.h"

namespace tolvane {

void RateWindow::Start(uint32_t now_ms) {
  if (started_) return;
  started_ = true;
  firstMs_ = now_ms;
}

int RateWindow::Push(int bytes, uint32_t now_ms) {
  Start(now_ms);
  if (bytes > kLargestCounted) {
    sawLarge_ = true;
    largeMs_ = now_ms;
    return sum_;
  }
  samples_.push_back({bytes, now_ms});
  sum_ += bytes;
  int dropped = 0;
  while (!samples_.empty() && now_ms - samples_.front().ms > kSpanMs) {
    sum_ -= samples_.front().bytes;
    dropped += samples_.front().bytes;
    samples_.pop_front();
  }
  lastDropSmall_ = dropped <= kLargestCounted;
  return sum_;
}

void RateWindow::Clear() {
  samples_.clear();
  sum_ = 0;
  lastDropSmall_ = true;
  started_ = false;
  sawLarge_ = false;
}

}  // namespace tolvane

#pragma once

#include <cstdint>
#include <deque>

namespace tolvane {

// Bytes sent in the last second, for the adaptive frame rate and the quality mode.
// Samples over 100000 bytes (key frames) are left out so that one of them cannot
// dominate the rate; only their time is kept. Used by the converter thread only.
class RateWindow {
 public:
  static constexpr int kLargestCounted = 100000;
  static constexpr uint32_t kSpanMs = 1000;

  // Records a sample and drops those older than one second (ms ticks wrap: unsigned
  // differences). Returns the sum of the bytes still in the window.
  int Push(int bytes, uint32_t now_ms);
  void Clear();

  uint32_t count() const { return static_cast<uint32_t>(samples_.size()); }
  int sum() const { return sum_; }
  // Whether the samples the last recorded push removed were 100000 bytes or fewer, i.e.
  // the window did not just lose a burst and reflects a steady rate.
  bool lastDropSmall() const { return lastDropSmall_; }
  // Whether the window has been fed for a whole second since it was cleared, so that an
  // empty stretch in it means nothing was sent rather than nothing was seen yet.
  bool Watched(uint32_t now_ms) const { return started_ && now_ms - firstMs_ >= kSpanMs; }
  // Whether a picture too large to count went out in the last second.
  bool LargeWithinSpan(uint32_t now_ms) const {
    return sawLarge_ && now_ms - largeMs_ <= kSpanMs;
  }

 private:
  struct Sample {
    int bytes;
    uint32_t ms;
  };
  void Start(uint32_t now_ms);

  std::deque<Sample> samples_;
  int sum_ = 0;
  bool lastDropSmall_ = true;
  bool started_ = false;
  uint32_t firstMs_ = 0;
  bool sawLarge_ = false;
  uint32_t largeMs_ = 0;
};

}  // namespace tolvane

#pragma once

#include <cstdint>

namespace tolvane {

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps after 49.7 days, so
// intervals are taken as unsigned differences.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t NowMs() = 0;
};

class MonotonicTickClock : public TickClock {
 public:
  uint32_t NowMs() override;
};

}  // namespace tolvane

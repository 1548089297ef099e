#include "engine/base/tick_clock.h"

#include <chrono>

namespace tolvane {

uint32_t MonotonicTickClock::NowMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace tolvane

#include "engine/base/tick_clock.h"

#include "platform/sys/monotonic_clock.h"

namespace tolvane {

uint32_t MonotonicTickClock::NowMs() { return static_cast<uint32_t>(MonotonicMillis()); }

}  // namespace tolvane

#pragma once

#include <cstdint>
#include <ctime>

namespace tolvane {

// Milliseconds on the monotonic clock. 64 bits never wrap in practice, so ages are
// plain differences.
inline uint64_t MonotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace tolvane

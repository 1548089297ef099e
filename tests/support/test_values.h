#pragma once

// Small helpers of the panel-facing tests: wire values as the panel writes them, and a
// wait on a condition with a limit.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <vector>

namespace tolvane::test {

// Big-endian u32s, as panel message payloads carry them.
inline std::vector<uint8_t> Be32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// Little-endian i32s, as capture settings and dongle records carry them.
inline std::vector<uint8_t> Le32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return out;
}

// Whether `pred` holds within `limit`, asked every 20 ms (and once more at the end).
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace tolvane::test

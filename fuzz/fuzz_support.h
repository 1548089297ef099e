#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Reads every byte a parser handed on, so the sanitizers see a range that is not all
// there.
inline void Touch(const uint8_t* data, size_t size) {
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  (void)sum;
}

}  // namespace tolvane::fuzz

#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Checks that every byte a parser handed on is there to read: reading the first byte
// that is not makes AddressSanitizer report it with its stack. (One region check instead
// of a read per byte, which would cost most of a run on whole pictures.)
inline void Touch(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  void* bad = __asan_region_is_poisoned(const_cast<uint8_t*>(data), size);
  if (bad != nullptr) {
    volatile uint8_t byte = *static_cast<volatile uint8_t*>(bad);
    (void)byte;
  }
}

}  // namespace tolvane::fuzz

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane::fuzz {

// Cuts an input into the messages a panel sent, each behind a 3-byte little-endian
// length (a length past the input takes what is left; 0 stands for 65,536 bytes, the
// size of the pieces a large NAL unit arrives in).
inline void ForEachPiece(const uint8_t* data, size_t size,
                         const std::function<void(const uint8_t*, size_t)>& piece) {
  while (size >= 3) {
    size_t n = size_t{data[0]} | size_t{data[1]} << 8 | size_t{data[2]} << 16;
    if (n == 0) n = 65536;
    data += 3;
    size -= 3;
    n = n < size ? n : size;
    if (n == 0) return;
    piece(data, n);
    data += n;
    size -= n;
  }
}

}  // namespace tolvane::fuzz

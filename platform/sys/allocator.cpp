#include "platform/sys/allocator.h"

#include <malloc.h>

namespace tolvane {

namespace {
// Above every per-picture allocation of the send path (encoded pictures stay well under
// it), below the per-cast buffers (a 1080p picture is 3 MB).
constexpr int kMmapThresholdBytes = 256 * 1024;
}  // namespace

void ConfigureAllocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tolvane

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Present in programs built with AddressSanitizer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace tolvane::test {

// Counts heap allocations and frees per thread, through the sanitizer's allocator hooks.
// A thread publishes its counters with Mine(); another thread reads them.
struct ThreadHeapCounts {
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint64_t> frees{0};
};

inline thread_local ThreadHeapCounts t_heap_counts;

inline void CountMalloc(const volatile void*, size_t) {
  t_heap_counts.allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void CountFree(const volatile void* p) {
  if (p != nullptr) t_heap_counts.frees.fetch_add(1, std::memory_order_relaxed);
}

// False when the program is built without the sanitizer (nothing can be counted).
inline bool InstallHeapCounter() {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) return false;
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &CountFree) != 0;
  return installed;
}

// The calling thread's counters.
inline ThreadHeapCounts* Mine() { return &t_heap_counts; }

// Blocks the thread holds (allocations minus frees), sampled a few times so that a
// block taken and given back within one call in progress does not count. The thread
// must still run.
inline int64_t HeldBlocks(const ThreadHeapCounts* c) {
  int64_t least = INT64_MAX;
  for (int i = 0; i < 20; ++i) {
    const int64_t frees = static_cast<int64_t>(c->frees.load());
    const int64_t held = static_cast<int64_t>(c->allocations.load()) - frees;
    if (held < least) least = held;
    struct timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
  return least;
}

}  // namespace tolvane::test

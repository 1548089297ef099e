#pragma once

#include <atomic>
#include <cstdio>

namespace tolvane::soak {

// What the run did so far; read by the sampler thread while the minutes run.
struct SoakTotals {
  std::atomic<int> minute{0};
  std::atomic<int> reconnects{0};
  std::atomic<int> reverseRuns{0};
  std::atomic<int> byomEnables{0};
  std::atomic<int> failures{0};

  // A step that did not go as expected; always false, for `return Fail(...)`.
  bool Fail(const char* step) {
    ++failures;
    std::fprintf(stderr, "soak: minute %d: %s\n", minute.load(), step);
    return false;
  }
};

}  // namespace tolvane::soak

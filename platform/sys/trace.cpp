#include "platform/sys/trace.h"

#include "platform/sys/monotonic_clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tolvane {

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("TOLVANE_TRACE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Every line gets its own newline; one the caller added would leave a blank line.
  const size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  const uint64_t ms = MonotonicMillis();
  // One fprintf per line keeps lines from different threads whole.
  std::fprintf(stderr, "[%llu.%03u] %s\n", static_cast<unsigned long long>(ms / 1000),
               static_cast<unsigned>(ms % 1000), line);
}

}  // namespace tolvane

#include "platform/sys/trace.h"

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
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // One fprintf per line keeps lines from different threads whole.
  std::fprintf(stderr, "[%ld.%03ld] %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000000, line);
}

}  // namespace tolvane

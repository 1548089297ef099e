#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tolvane::soak {

// What a long run watches for growth: open descriptors, threads and resident memory.
struct ProcessSample {
  int64_t descriptors = -1;
  int64_t threads = -1;
  int64_t rssKb = -1;
  // What this process's malloc holds for live blocks (mallinfo2); growth here with RSS
  // means blocks are kept, RSS growth without it means the allocator keeps free pages.
  int64_t heapInUseKb = -1;
  // What malloc has taken from the system (its arenas and its mapped blocks): in use plus
  // free pages it keeps.
  int64_t heapHeldKb = -1;
};

// Reads /proc/<pid>/fd, /proc/<pid>/task and VmRSS from /proc/<pid>/status; a field that
// cannot be read stays -1. The heap figure is taken only for this process.
ProcessSample ReadProcessSample(pid_t pid);

}  // namespace tolvane::soak

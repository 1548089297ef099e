#include "tools/soak/process_sample.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvane::soak {
namespace {

int64_t CountEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int64_t n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  // Listing one's own fd folder counts the listing's descriptor too: a constant one.
  return n;
}

int64_t ReadRssKb(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kb = std::strtoll(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

}  // namespace

ProcessSample ReadProcessSample(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcessSample s;
  s.descriptors = CountEntries(base + "/fd");
  s.threads = CountEntries(base + "/task");
  s.rssKb = ReadRssKb(base + "/status");
  if (pid == getpid()) {
    const struct mallinfo2 m = mallinfo2();
    s.heapInUseKb = static_cast<int64_t>((m.uordblks + m.hblkhd) / 1024);
    s.heapHeldKb = static_cast<int64_t>((m.arena + m.hblkhd) / 1024);
  }
  return s;
}

}  // namespace tolvane::soak

/*
 * Reads the kernel version, the distribution name and the executable path, each with a fallback
 * value instead of a failure. The text parsing is split out of the system calls, so a release
 * string or os-release text can be parsed directly.
 */
#include "platform/sys/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tolvane {

KernelVersion ParseKernelRelease(const std::string& release) {
  uint32_t parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int field = 0; field < 3; ++field) {
    uint64_t v = 0;
    bool digits = false;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(release[i] - '0');
      // The value is clamped at 4294967295 instead of wrapping, so an absurdly long number cannot
      // turn into a small one.
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      ++i;
      digits = true;
    }
    if (!digits) break;
    parts[field] = static_cast<uint32_t>(v);
    // Parsing stops at the first character after a number that is not a dot. "6.1-rc" gives {6, 1,
    // 0}, and "abc" gives all zero.
    if (i >= release.size() || release[i] != '.') break;
    ++i;
  }
  return {parts[0], parts[1], parts[2]};
}

KernelVersion RunningKernelVersion() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return ParseKernelRelease(u.release);
}

std::string ParsePrettyName(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    // Only a matching pair of quotes is removed; "x' keeps both of its quote marks.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return "";
}

std::string OsProductName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    std::string name = ParsePrettyName(ss.str());
    // A file that lacks PRETTY_NAME, or has an empty one, moves the search to the next path.
    if (!name.empty()) return name;
  }
  return "Linux";
}

std::string ExecutablePath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink does not add a terminating NUL, so the string is built from the returned length n.
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace tolvane

#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

// Helpers for tests that run the tools/panel-sim binary as a child process.
namespace tolvane::test {

// tools/panel-sim in the same build tree as the program.
inline std::string PanelSimPath() {
  std::string path = TOLVANE_BINARY;
  return path.substr(0, path.rfind('/')) + "/tools/panel-sim";
}

// Reads the child's output into `out` until it contains `text` or the time is up.
inline bool ReadUntil(int fd, std::string& out, const std::string& text,
                      std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    out.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tolvane::test

#include "platform/sys/process_names.h"

#include <unistd.h>

#include <fstream>

namespace tolvane {
namespace {
std::string ProcPath(int pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}
}  // namespace

std::string ProcessExecutableName(int pid) {
  if (pid <= 0) return "";
  char target[4096];
  const ssize_t n = readlink(ProcPath(pid, "exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string path(target, static_cast<size_t>(n));
  // An executable replaced or removed while it runs still counts under its name.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProcessCommandName(int pid) {
  if (pid <= 0) return "";
  std::ifstream in(ProcPath(pid, "comm"));
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace tolvane

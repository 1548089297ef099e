#include "platform/sys/private_records.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvane {
namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value == '/' ? std::string(value) : std::string();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsPrivateFolder(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string PrivateRecordPath(const std::string& runtimeName, const std::string& stateName) {
  const std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/" + runtimeName;
  const std::string state = AbsoluteEnv("XDG_STATE_HOME");
  if (!state.empty()) return state + "/tolvane/" + stateName;
  const std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home + "/.local/state/tolvane/" + stateName;
  return "";
}

bool MakePrivateFolder(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') return false;
  for (size_t cut = dir.find('/', 1);; cut = dir.find('/', cut + 1)) {
    const std::string part = dir.substr(0, cut);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) break;
  }
  return IsPrivateFolder(dir);
}

int OpenPrivateFile(const std::string& path, int flags, mode_t mode) {
  const std::string dir = FolderOf(path);
  if (dir.empty() || !((flags & O_CREAT) != 0 ? MakePrivateFolder(dir) : IsPrivateFolder(dir))) {
    errno = EACCES;
    return -1;
  }
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WritePrivateRecord(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = OpenPrivateFile(temp, kFlags);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) {
    fd = OpenPrivateFile(temp, kFlags);  // left by a run that died while writing
  }
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string ReadPrivateRecord(const std::string& path) {
  const int fd = OpenPrivateFile(path, O_RDONLY);
  if (fd < 0) return "";
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace tolvane

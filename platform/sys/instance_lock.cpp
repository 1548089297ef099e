#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/private_records.h"
#include "platform/sys/trace.h"

namespace tolvane {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::DefaultPath(const std::string& name) {
  return PrivateRecordPath(name + ".lock", name + ".lock");
}

InstanceLock::Result InstanceLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Result::kFirst;
  // Only in a folder of this user's own: in a shared one another user could take the
  // name first, and so keep every start of ours out.
  const int fd = OpenPrivateFile(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    Trace("instance lock: cannot open %s (errno %d)", path.c_str(), errno);
    return Result::kUnavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return Result::kFirst;
  }
  const int err = errno;
  close(fd);
  return err == EWOULDBLOCK ? Result::kAlreadyRunning : Result::kUnavailable;
}

}  // namespace tolvane

#pragma once

#include <string>

namespace tolvane {

// Stand-in for a named event that tells a second start apart from the first: an
// exclusive flock on "<dir>/<name>.lock". The kernel drops the lock when the holder
// exits or crashes, so a stale file never blocks a start.
class InstanceLock {
 public:
  enum class Result { kFirst, kAlreadyRunning, kUnavailable };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The lock lives in $XDG_RUNTIME_DIR, else in the user's state folder (the lock is per
  // user, as the event was per session); see PrivateRecordPath.
  static std::string DefaultPath(const std::string& name);

  Result Acquire(const std::string& path);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tolvane

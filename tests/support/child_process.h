#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::test {

// A helper program run for a test (parec, sleep), killed and reaped by Stop or the
// destructor. stdoutPath, when given, receives its standard output.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath = "");
  // SIGTERM, then SIGKILL when it has not ended within a second; reaps it.
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace tolvane::test

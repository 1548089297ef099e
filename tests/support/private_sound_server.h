#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/child_process.h"

namespace tolvane::test {

// A pulseaudio of the test's own, with one null sink, that the test can freeze (SIGSTOP:
// it keeps its socket but answers nothing, as a hung sound server) and thaw. Its address
// goes in PULSE_SERVER for the code under test.
class PrivateSoundServer {
 public:
  PrivateSoundServer();
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Starts the server and waits until it answers; false when it does not.
  bool Start();
  const std::string& Address() const { return address_; }
  void Freeze();
  void Thaw();

 private:
  pid_t ServerPid() const;

  std::string dir_;
  std::string address_;
  ChildProcess server_;
  pid_t frozen_ = 0;
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace tolvane::test

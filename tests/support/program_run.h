#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_values.h"

extern char** environ;

namespace tolvane::test {

// The program itself (`tolvane --soft`) run by a test: the test's environment with
// `overrides` ("NAME=value") in place of its own, and TOLVANE_TRACE=1, its diagnostics
// written to `log`. Killed and reaped at the end unless it ended before.
class ProgramRun {
 public:
  ProgramRun() = default;
  ~ProgramRun() { Kill(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Start(const std::vector<std::string>& overrides, const std::string& log,
             bool appendLog = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      bool replaced = false;
      for (const auto& o : overrides) {
        replaced = replaced || v.rfind(o.substr(0, o.find('=') + 1), 0) == 0;
      }
      if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    env.push_back("TOLVANE_TRACE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, log.c_str(),
                                     O_WRONLY | O_CREAT | (appendLog ? O_APPEND : O_TRUNC), 0600);
    char arg0[] = "tolvane", arg1[] = "--soft";
    char* argv[] = {arg0, arg1, nullptr};
    const bool started =
        posix_spawn(&pid_, TOLVANE_BINARY, &files, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&files);
    if (!started) pid_ = 0;
    return started;
  }

  // The exit status once it ended within `limit`; -1 while it runs, 128+n for signal n.
  int WaitExit(std::chrono::milliseconds limit) {
    int code = -1;
    Eventually(
        [&] {
          int status = 0;
          if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid_ = 0;
          return true;
        },
        limit);
    return code;
  }

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace tolvane::test

/*
 * Runs one program by absolute path with a fixed, minimal environment and waits for it. It returns
 * the exit code, or -1 when the program cannot start, cannot be waited for, or ends by a signal.
 */
#include "platform/sys/fixed_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvane {

int RunFixedProgram(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty() || argv[0].front() != '/') return -1;
  // A copy is made because posix_spawn takes non-const char* arguments.
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  // Static writable arrays, because the environment vector also needs char*. Only a fixed PATH and
  // the C locale reach the child.
  static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  static char lang[] = "LC_ALL=C";
  char* env[] = {path, lang, nullptr};

  pid_t pid = 0;
  const int err = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, c_args.data(), env);
  if (err != 0) {
    std::fprintf(stderr, "%s did not start: %s\n", args[0].c_str(), std::strerror(err));
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolvane

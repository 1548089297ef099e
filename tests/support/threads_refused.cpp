#include "tests/support/threads_refused.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {
namespace {

constexpr uid_t kNobody = 65534;

void* Nothing(void*) { return nullptr; }

bool ThreadStarts() {
  pthread_t probe;
  if (pthread_create(&probe, nullptr, &Nothing, nullptr) != 0) return false;
  pthread_join(probe, nullptr);
  return true;
}

// The soft limit alone: the hard one stays, so that AllowThreads can raise it again.
bool SetProcessLimit(bool none) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = none ? 0 : limit.rlim_max;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// As in the program, an exception that leaves the body ends the process, rather than
// reaching the child's copy of the test runner.
int RunBody(const std::function<int()>& body) noexcept { return body(); }

}  // namespace

bool RefuseThreads() {
  if (geteuid() == 0) {
    // The process limit does not bind root.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return false;
    prctl(PR_SET_DUMPABLE, 1);  // keeps /proc/self readable for the sanitizers
  }
  return SetProcessLimit(true) && !ThreadStarts();
}

bool AllowThreads() { return SetProcessLimit(false) && ThreadStarts(); }

int RunInChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // _exit: the leak checker needs a thread of its own, and the parent's gtest state is
    // not the child's to report.
    _exit(RunBody(body));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunWithThreadsRefused(const std::function<int()>& body) {
  return RunInChild([&body] { return RefuseThreads() ? body() : kThreadsNotRefused; });
}

}  // namespace tolvane::test

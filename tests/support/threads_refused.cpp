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

// In the child: true once a plain pthread_create fails.
bool RefuseThreads() {
  if (geteuid() == 0) {
    // The process limit does not bind root.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return false;
    prctl(PR_SET_DUMPABLE, 1);  // keeps /proc/self readable for the sanitizers
  }
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  pthread_t probe;
  if (pthread_create(&probe, nullptr, &Nothing, nullptr) == 0) {
    pthread_join(probe, nullptr);
    return false;
  }
  return true;
}

}  // namespace

int RunWithThreadsRefused(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // _exit: the leak checker needs a thread of its own, and the parent's gtest state is
    // not the child's to report.
    if (!RefuseThreads()) _exit(kThreadsNotRefused);
    _exit(body());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolvane::test

#include "tests/support/freed_memory.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tolvane::test {
namespace {

// Names the file the child writes once the test has reached it there.
constexpr const char* kChildMark = "TOLVANE_FREED_MEMORY_POISONED_RUN";
constexpr const char* kRan = "ran";

// A whole page, so that a freed block of any of GLib's small structures is filled; 'A',
// so that a pointer read from it is no address at all.
constexpr const char* kSanitizerFill = "max_free_fill_size=4096:free_fill_byte=65";

bool Named(const std::string& entry, const std::string& name) {
  return entry.compare(0, name.size() + 1, name + "=") == 0;
}

// `env` with `name` set to `value`, or, where `append` and it is set already, with `value`
// added to its options.
void Set(std::vector<std::string>* env, const std::string& name, const std::string& value,
         bool append = false) {
  for (std::string& entry : *env) {
    if (!Named(entry, name)) continue;
    entry = append && entry.size() > name.size() + 1 ? entry + ":" + value : name + "=" + value;
    return;
  }
  env->push_back(name + "=" + value);
}

// Runs `argv` (an absolute path first) in `env`, its output going where ours goes; its exit
// status, or -1 when it did not start or was killed (a report of the signal goes to
// stderr).
int Run(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> c_argv, c_env;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (std::string& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, c_argv[0], nullptr, nullptr, c_argv.data(), c_env.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) ADD_FAILURE() << "the poisoned run died of signal " << WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> EnvironmentWithFreedMemoryPoisoned() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  Set(&env, "G_SLICE", "always-malloc");
  Set(&env, "ASAN_OPTIONS", kSanitizerFill, true);
  return env;
}

bool RanWithFreedMemoryPoisoned() {
  if (const char* mark = getenv(kChildMark); mark != nullptr) {
    std::ofstream(mark) << kRan;
    return false;
  }
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  char mark[] = "/tmp/tolvane-poisoned-XXXXXX";
  const int fd = mkstemp(mark);
  if (test == nullptr || fd < 0) {
    ADD_FAILURE() << "no test to run again";
    return true;
  }
  close(fd);
  std::vector<std::string> env = EnvironmentWithFreedMemoryPoisoned();
  Set(&env, kChildMark, mark);
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const int rc = Run({"/proc/self/exe", filter}, std::move(env));
  std::ifstream in(mark);
  const std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(mark);
  EXPECT_EQ(ran, kRan) << "the test did not run with freed memory poisoned";
  EXPECT_EQ(rc, 0) << "with freed memory poisoned, the test failed (its output is above)";
  return true;
}

}  // namespace tolvane::test

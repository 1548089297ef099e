// The diagnostics with TOLVANE_TRACE=1: one line per message, whether or not its text ends
// with a newline, and a sound server that is away said once however many threads try it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kChild = "TOLVANE_TRACE_LINES_CHILD";

// What this test program traces as a child with TOLVANE_TRACE=1 (read once per process).
std::string TraceOfChild(const char* filter) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("TOLVANE_TRACE", "1", 1);
    setenv(kChild, "1", 1);
    execl("/proc/self/exe", "child", (std::string("--gtest_filter=") + filter).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(TraceLinesChild, Traces) {
  if (getenv(kChild) == nullptr) GTEST_SKIP() << "only run by the tests below";
  Trace("with its own newline\n");
  Trace("without one");
  Trace("%s", "");
}

TEST(TraceLinesChild, ConnectsToAServerThatIsAway) {
  if (getenv(kChild) == nullptr) GTEST_SKIP() << "only run by the tests below";
  setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-trace-test", 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) {
        audio::PulseServer server;
        server.Connect("trace test");
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(TraceLines, EveryMessageIsOneLineWithoutBlankOnes) {
  const std::string text = TraceOfChild("TraceLinesChild.Traces");
  EXPECT_EQ(Count(text, "\n\n"), 0u) << text;
  EXPECT_EQ(Count(text, "] with its own newline\n["), 1u) << text;
  EXPECT_EQ(Count(text, "] without one\n["), 1u) << text;
}

TEST(TraceLines, ASoundServerThatIsAwayIsSaidOnce) {
  const std::string text = TraceOfChild("TraceLinesChild.ConnectsToAServerThatIsAway");
  EXPECT_EQ(Count(text, "audio: "), 1u) << text;
}

}  // namespace
}  // namespace tolvane

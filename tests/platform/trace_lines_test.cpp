// The diagnostics with TOLVANE_TRACE=1: one line per message, whether or not its text ends
// with a newline, and a sound server that is away, or hangs, said once however many threads
// try it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// A server that takes connections and never answers: a socket that listens, and is never
// read.
TEST(TraceLinesChild, AsksAServerThatHangs) {
  if (getenv(kChild) == nullptr) GTEST_SKIP() << "only run by the tests below";
  const std::string path = "/tmp/tolvane-trace-hung-" + std::to_string(getpid());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 64), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 3; ++i) {
        audio::PulseServer server;
        server.Connect("trace test");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  close(listener);
  unlink(path.c_str());
}

TEST(TraceLines, EveryMessageIsOneLineWithoutBlankOnes) {
  const std::string text = TraceOfChild("TraceLinesChild.Traces");
  EXPECT_EQ(Count(text, "\n\n"), 0u) << text;
  EXPECT_EQ(Count(text, "] with its own newline\n["), 1u) << text;
  EXPECT_EQ(Count(text, "] without one\n["), 1u) << text;
}

TEST(TraceLines, ASoundServerThatIsAwayOrHangsIsSaidOnce) {
  const std::string away = TraceOfChild("TraceLinesChild.ConnectsToAServerThatIsAway");
  EXPECT_EQ(Count(away, "audio: "), 1u) << away;
  const std::string hung = TraceOfChild("TraceLinesChild.AsksAServerThatHangs");
  EXPECT_EQ(Count(hung, "it is taken for hung"), 1u) << hung;
}

}  // namespace
}  // namespace tolvane

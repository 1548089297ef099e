// Two real processes of the program on the run's sound server: the first moves the default
// speaker to "BYOM-Media" and keeps a record to repair it after a crash; a second start
// must leave both alone (it only asks the first for its window).
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/top_level_window.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

std::string Command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string DefaultSink() { return Command("pactl get-default-sink"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

template <typename Pred>
bool WaitFor(std::chrono::milliseconds limit, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class SecondStart : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
      GTEST_SKIP() << "needs the test X server and sound server";
    }
    char tmpl[] = "/tmp/tolvane-second-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    user_sink_ = DefaultSink();
    ASSERT_FALSE(user_sink_.empty());
    ASSERT_NE(user_sink_, "byom_media");
  }
  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!user_sink_.empty()) Command("pactl set-default-sink " + user_sink_);
    if (!dir_.empty()) Command("rm -rf " + dir_);
  }

  // The program with its own runtime folder (instance lock, speaker record).
  pid_t Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(*e);
    }
    env.push_back("XDG_RUNTIME_DIR=" + dir_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "tolvane", arg1[] = "--soft";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, TOLVANE_BINARY, nullptr, nullptr, argv, envp.data()), 0);
    pids_.push_back(pid);
    return pid;
  }

  int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    int code = -1;
    WaitFor(limit, [&] {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != pid) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
      return true;
    });
    return code;
  }

  std::string Record() const { return dir_ + "/tolvane-speaker"; }

  std::string dir_, user_sink_;
  std::vector<pid_t> pids_;
};

TEST_F(SecondStart, LeavesTheRunningInstancesSpeakerAndItsRecordAlone) {
  const pid_t first = Start();
  ASSERT_TRUE(WaitFor(60s, [&] { return DefaultSink() == "byom_media"; }))
      << "the first instance did not switch to BYOM-Media";
  ASSERT_EQ(ReadFile(Record()), user_sink_) << "the switch is on record";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(WaitFor(60s, [&] { return FindTopLevelWindowByTitle(d, "Vantor") != 0; }));
  XCloseDisplay(d);

  const pid_t second = Start();
  EXPECT_EQ(WaitExit(second, 60s), 0);
  EXPECT_EQ(DefaultSink(), "byom_media") << "the second start undid the running switch";
  EXPECT_EQ(ReadFile(Record()), user_sink_) << "the second start removed the running record";

  // The first one still owns both: it gives the speaker back when it ends.
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first, 60s), 0);
  EXPECT_EQ(DefaultSink(), user_sink_);
  struct stat st {};
  EXPECT_NE(stat(Record().c_str(), &st), 0) << "the record stays after a clean end";
}

}  // namespace
}  // namespace tolvane

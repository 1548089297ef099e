// Two real processes of the program under the test X server.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/x11/top_level_window.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    char tmpl[] = "/tmp/tolvane-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    // The program switches the default speaker; the sound tests' server is not ours.
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/no-sound-server").c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/VorletEvent.lock").c_str());
      rmdir(dir_.c_str());
    }
  }

  pid_t Start() {
    char arg0[] = "tolvane";
    char arg1[] = "--soft";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, TOLVANE_BINARY, nullptr, nullptr, argv, environ), 0);
    return pid;
  }

  bool LockHeld() {
    const int fd = open((dir_ + "/VorletEvent.lock").c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }

  // Waits for a child to exit; -1 when it is still running after `limit`.
  static int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string dir_;
  std::vector<pid_t> pids_;
};

TEST_F(SingleInstance, SecondStartExitsWhileFirstRuns) {
  const pid_t first = Start();
  pids_.push_back(first);
  for (int i = 0; i < 500 && !LockHeld(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(LockHeld());

  const pid_t second = Start();
  EXPECT_EQ(WaitExit(second, 20s), 0);
  EXPECT_EQ(WaitExit(first, 200ms), -1) << "the first instance must keep running";
}

TEST_F(SingleInstance, SecondStartRaisesTheVorletWindow) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XStoreName(d, w, "Vorlet");
  XMapWindow(d, w);
  XSync(d, False);
  for (int i = 0; i < 100 && FindTopLevelWindowByTitle(d, "Vorlet") == None; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  XIconifyWindow(d, w, DefaultScreen(d));  // hidden, as a minimised window would be
  XSync(d, False);
  for (int i = 0; i < 100; ++i) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    if (attrs.map_state != IsViewable) break;
    std::this_thread::sleep_for(20ms);
  }

  const pid_t first = Start();
  pids_.push_back(first);
  for (int i = 0; i < 500 && !LockHeld(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(LockHeld());
  const pid_t second = Start();
  EXPECT_EQ(WaitExit(second, 20s), 0);

  bool viewable = false;
  for (int i = 0; i < 100 && !viewable; ++i) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    viewable = attrs.map_state == IsViewable;
    if (!viewable) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(viewable) << "the window titled Vorlet was not raised";
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tolvane

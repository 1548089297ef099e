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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/top_level_window.h"
#include "tests/support/freed_memory.h"
#include "tests/support/pointer_click.h"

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
      unlink((dir_ + "/tolvane.lock").c_str());
      unlink((dir_ + "/first.err").c_str());
      rmdir(dir_.c_str());
    }
  }

  // A start of the program; with `err`, its stderr goes to that file, and with `env`,
  // the program has that environment instead of the test's.
  pid_t Start(const std::string& err = std::string(), std::vector<std::string> env = {}) {
    char arg0[] = "tolvane";
    char arg1[] = "--soft";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!err.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, TOLVANE_BINARY, &actions, nullptr, argv,
                          env.empty() ? environ : envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The lines of a file that hold `what`.
  static std::string LinesWith(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    std::string line, found;
    while (std::getline(in, line)) {
      if (line.find(what) != std::string::npos) found += line + "\n";
    }
    return found;
  }

  bool LockHeld() {
    const int fd = open((dir_ + "/tolvane.lock").c_str(), O_RDWR);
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

  template <typename Pred>
  static bool WaitFor(std::chrono::milliseconds limit, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  static bool Viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return w != None && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }

  // The window manager's top-most client (_NET_CLIENT_LIST_STACKING is bottom to top).
  static Window TopClient(Display* d) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window top = None;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False),
                           0, 1024, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 32 && n > 0) {
      top = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[n - 1]);
    }
    if (data != nullptr) XFree(data);
    return top;
  }

  static void RootRect(Display* d, Window w, int* x, int* y, int* width, int* height) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    *width = a.width;
    *height = a.height;
    Window child = None;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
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

// Another program destroys the main window (xdotool windowclose, a window manager's
// kill): the program ends as its close ends it, quietly, and the next start is a first
// start again, with a window of its own. Its freed memory poisoned, the program shows
// whether GDK reads any of it after the window went.
TEST_F(SingleInstance, AMainWindowDestroyedFromOutsideEndsTheProgram) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::string err = dir_ + "/first.err";
  const pid_t first = Start(err, test::EnvironmentWithFreedMemoryPoisoned());
  pids_.push_back(first);
  Window w = None;
  ASSERT_TRUE(WaitFor(20s, [&] { return Viewable(d, w = FindTopLevelWindowByTitle(d, "Vantor")); }));

  XDestroyWindow(d, w);
  XSync(d, False);
  EXPECT_EQ(WaitExit(first, 20s), 0) << "the program went on without its window, or failed:\n"
                                     << LinesWith(err, "Sanitizer");
  pids_.clear();
  EXPECT_FALSE(LockHeld());
  // Its going trips no check of GTK's or ours on objects already gone.
  EXPECT_EQ(LinesWith(err, "CRITICAL"), "");
  EXPECT_EQ(LinesWith(err, "WARNING"), "");

  const pid_t next = Start();
  pids_.push_back(next);
  EXPECT_TRUE(WaitFor(20s, [&] { return Viewable(d, FindTopLevelWindowByTitle(d, "Vantor")); }))
      << "the next start did not come up as the first";
  XCloseDisplay(d);
}

// A second start brings the running instance's window back in front, however it was
// put away: behind another window, minimised with its own button, or hidden (unmapped,
// as the dongle window hides itself into the tray).
TEST_F(SingleInstance, SecondStartBringsTheRunningWindowBack) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const pid_t first = Start();
  pids_.push_back(first);
  Window w = None;
  ASSERT_TRUE(WaitFor(20s, [&] { return Viewable(d, w = FindTopLevelWindowByTitle(d, "Vantor")); }));

  enum class PutAway { kBehindAnother, kMinimised, kHidden };
  for (PutAway how : {PutAway::kBehindAnother, PutAway::kMinimised, PutAway::kHidden}) {
    SCOPED_TRACE(static_cast<int>(how));
    Window other = None;
    switch (how) {
      case PutAway::kBehindAnother:
        other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1200, 800, 0, 0, 0);
        XStoreName(d, other, "another program");
        XMapRaised(d, other);
        XSync(d, False);
        ASSERT_TRUE(WaitFor(10s, [&] { return TopClient(d) == other; }));
        break;
      case PutAway::kMinimised: {
        int x = 0, y = 0, width = 0, height = 0;
        RootRect(d, w, &x, &y, &width, &height);
        // "minbtn", left of "closebtn" in the caption
        test::PointerClick(d, x + width - 60, y + 22);
        ASSERT_TRUE(WaitFor(10s, [&] { return !Viewable(d, w); })) << "the button did not minimise";
        break;
      }
      case PutAway::kHidden:
        XWithdrawWindow(d, w, DefaultScreen(d));
        XSync(d, False);
        ASSERT_TRUE(WaitFor(10s, [&] { return !Viewable(d, w); }));
        break;
    }

    const pid_t second = Start();
    EXPECT_EQ(WaitExit(second, 20s), 0);
    EXPECT_TRUE(WaitFor(20s, [&] { return Viewable(d, w) && TopClient(d) == w; }))
        << "the running window was not brought back in front";
    EXPECT_EQ(WaitExit(first, 0ms), -1) << "the first instance must keep running";
    if (other != None) XDestroyWindow(d, other);
    XSync(d, False);
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tolvane

// The program's UI thread under the test X server: the main window it shows, and the
// ways the loop ends.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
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

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    char tmpl[] = "/tmp/tolvane-mw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    char arg0[] = "tolvane";
    char arg1[] = "--soft";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&pid_, TOLVANE_BINARY, nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (d_ != nullptr) XCloseDisplay(d_);
    if (!dir_.empty()) {
      unlink((dir_ + "/VorletEvent.lock").c_str());
      rmdir(dir_.c_str());
    }
  }

  Window WaitForWindow() {
    for (int i = 0; i < 1000; ++i) {
      const Window w = FindTopLevelWindowByTitle(d_, "Vantor");
      XWindowAttributes a{};
      if (w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) return w;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // The exit status, or -1 when the program still runs after `limit`.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string dir_;
  Display* d_ = nullptr;
  pid_t pid_ = 0;
};

TEST_F(MainWindow, ShowsTheMainLayoutCentredAndEndsCleanlyOnSigterm) {
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(d_, w, &hint));
  EXPECT_STREQ(hint.res_class, "Vantor");
  XFree(hint.res_name);
  XFree(hint.res_class);
  XWindowAttributes a{};
  XGetWindowAttributes(d_, w, &a);
  EXPECT_EQ(a.width, 960);
  EXPECT_EQ(a.height, 550);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  EXPECT_NEAR(x + 480, DisplayWidth(d_, 0) / 2, 1);
  EXPECT_NEAR(y + 275, DisplayHeight(d_, 0) / 2, 1);

  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(20s), 0) << "exit status after SIGTERM (sanitizer reports show as 1)";
}

TEST_F(MainWindow, ClosingTheMainWindowEndsTheProgram) {
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  // "closebtn" is the right-most 45x45 button of the caption strip.
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 960 - 22, 22, &x, &y, &child);
  XTestFakeMotionEvent(d_, -1, x, y, 0);
  XSync(d_, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XSync(d_, False);
  EXPECT_EQ(WaitExit(20s), 0);
}

}  // namespace
}  // namespace tolvane

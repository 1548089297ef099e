// Our X error traps with GTK running: GDK puts its own handler in front of ours for the
// length of each of its traps and judges its connection's errors there, ending the
// program on any it did not trap. Windows are made and destroyed by a second connection,
// as another program does, so the errors are the server's own.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/gui.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {
namespace {

// A thread of its own with an X connection of its own, as the program's workers have;
// runs what it is given there, one thing at a time, and waits for it.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    Run([this] { done_ = true; });
    thread_.join();
  }
  void Run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(fn);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !job_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      changed_.wait(lock, [this] { return static_cast<bool>(job_); });
      job_();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool done_ = false;
  std::thread thread_;
};

class KitXErrorTrapTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    ASSERT_TRUE(KitInitGui());
    gdk_ = gdk_display_get_default();
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_));
    xgdk_ = GDK_DISPLAY_XDISPLAY(gdk_);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_ != nullptr) XCloseDisplay(other_);
  }

  // A window another program made and destroyed: requests about it fail with BadWindow.
  Window GoneWindow() {
    const Window w = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 10, 10, 0, 0, 0);
    XSync(other_, False);
    XDestroyWindow(other_, w);
    XSync(other_, False);
    return w;
  }

  GdkDisplay* gdk_ = nullptr;
  Display* xgdk_ = nullptr;
  Display* other_ = nullptr;
};

// GDK's request about a window that another program destroyed, read while one of GDK's
// own traps is open (it began after the request), is no error of the trap's: it ends
// nothing, and GDK's trap counts nothing.
TEST_F(KitXErrorTrapTest, AGoneWindowsEarlierErrorReadInsideGdksTrapEndsNothing) {
  const Window w = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 10, 10, 0, 0, 0);
  XSync(other_, False);
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_, w);
  ASSERT_NE(foreign, nullptr);
  XDestroyWindow(other_, w);  // as xdotool windowclose does
  XSync(other_, False);
  gdk_window_move(foreign, 20, 20);  // GDK's request, on its way when the window went
  gdk_x11_display_error_trap_push(gdk_);
  EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk_), Success) << "GDK's trap took an earlier error";
  g_object_unref(foreign);
}

// A trap of ours and one of GDK's open at once, ours on a worker's connection (and
// thread) or on GDK's, begun before GDK's or inside it: each counts the errors of its own
// requests, whatever handler is the process's at the moment, and GDK's keeps its count.
TEST_F(KitXErrorTrapTest, OursAndGdksTrapsOpenAtOnceEachCountTheirOwn) {
  struct Case {
    const char* what;
    bool on_worker;
    bool ours_first;
  } cases[] = {
      {"ours on a worker's connection, begun before GDK's", true, true},
      {"ours on a worker's connection, begun inside GDK's", true, false},
      {"ours on GDK's connection, around GDK's", false, true},
      {"ours on GDK's connection, begun inside GDK's", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Worker> worker;
    Display* ours_display = xgdk_;
    if (c.on_worker) {
      worker.emplace();
      worker->Run([&] { ours_display = XOpenDisplay(nullptr); });
      ASSERT_NE(ours_display, nullptr);
    }
    // Runs `fn` on the thread ours belongs to.
    auto on_ours = [&](const std::function<void()>& fn) { worker ? worker->Run(fn) : fn(); };
    const Window gdks_gone = GoneWindow(), ours_gone = GoneWindow();
    std::optional<XErrorTrap> ours;
    bool ours_failed = false;
    int ours_code = 0;
    auto open_ours = [&] { on_ours([&] { ours.emplace(ours_display); }); };
    // Another error than GDK's, so that the two counts are told apart.
    auto ours_fails = [&] { on_ours([&] { XFreePixmap(ours_display, ours_gone); }); };
    // Ours reads its errors while GDK's trap is open.
    auto read_ours = [&] {
      on_ours([&] {
        ours_failed = ours->Failed();
        ours_code = ours->last_error_code();
      });
    };
    auto close_ours = [&] { on_ours([&] { ours.reset(); }); };

    if (c.ours_first) {
      open_ours();
      if (!worker) ours_fails();  // on GDK's connection, before GDK's trap: not GDK's
    }
    gdk_x11_display_error_trap_push(gdk_);
    for (int i = 0; i < 3; ++i) XMapWindow(xgdk_, gdks_gone);
    if (!c.ours_first) open_ours();
    if (worker || !c.ours_first) ours_fails();
    read_ours();
    if (!c.ours_first) close_ours();
    const int gdks = gdk_x11_display_error_trap_pop(gdk_);
    if (c.ours_first) close_ours();

    EXPECT_EQ(gdks, BadWindow) << "GDK's trap lost its own errors";
    EXPECT_TRUE(ours_failed) << "ours missed its own error";
    EXPECT_EQ(ours_code, BadPixmap);
    if (worker) worker->Run([&] { XCloseDisplay(ours_display); });
  }
}

}  // namespace
}  // namespace tolvane

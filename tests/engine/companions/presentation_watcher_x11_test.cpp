// The presentation watcher on the test X server under openbox: a window that carries the
// process id of a running program named like a slide-show program, made full screen and
// brought to the front by the test.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/companions/presentation_watcher.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/x11/foreground_window.h"
#include "platform/x11/top_level_window.h"
#include "tests/support/sent_messages.h"

// Handed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A running copy of sleep(1) under another name: /proc/PID/exe resolves links, so the
// executable itself must carry the name.
class NamedProcess {
 public:
  // Copies /bin/sleep to dir/name, gives the owner full rights, and runs it with argv[0] set to
  // name and a 600 s sleep. If the spawn fails, pid_ stays 0, which the test's ASSERT_GT catches.
  // snprintf cuts names beyond 63 characters.
  NamedProcess(const fs::path& dir, const std::string& name) {
    const fs::path exe = dir / name;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    const std::string path = exe.string();
    char arg0[64], arg1[] = "600";
    snprintf(arg0, sizeof arg0, "%s", name.c_str());
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  // Terminates and reaps the child, so no process is left behind between cases.
  ~NamedProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class PresentationWatcherX11Test : public ::testing::Test {
 protected:
  // Opens the display named by DISPLAY and makes a unique directory to hold the named executables.
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    char pattern[] = "/tmp/tolvane-presentation.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Windows go before the connection closes. remove_all takes an error_code so a failed cleanup
  // does not throw.
  void TearDown() override {
    for (Window w : windows_) XDestroyWindow(display_, w);
    if (display_ != nullptr) XCloseDisplay(display_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A top-level window whose _NET_WM_PID is `pid`, brought to the front.
  Window ShowWindow(pid_t pid, bool full_screen) {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 800, 600, 0, 0, 0);
    // Format-32 properties are passed to Xlib as an array of long, so the pid is widened first.
    const long pid_value = pid;
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid_value), 1);
    // The full-screen state is set before mapping, so the window manager sees it when the window
    // first appears.
    if (full_screen) {
      const long state = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
      XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&state), 1);
    }
    XSelectInput(display_, w, StructureNotifyMask);
    XMapWindow(display_, w);
    XEvent e;
    // Blocks until MapNotify, so activation is only asked for a window the server has mapped.
    do XWindowEvent(display_, w, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    windows_.push_back(w);
    // After the activation request, the test waits until the root's _NET_ACTIVE_WINDOW names this
    // window.
    ActivateTopLevelWindow(display_, w);
    EXPECT_TRUE(WaitActive(w));
    return w;
  }
  bool WaitActive(Window w) {
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    // 500 tries of 10 ms give the window manager about 5 s.
    for (int i = 0; i < 500; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      Window now = None;
      if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format,
                             &n, &after, &data) == Success &&
          data != nullptr && n == 1) {
        // Format-32 data comes back as long, whatever the wire size.
        now = static_cast<Window>(*reinterpret_cast<long*>(data));
      }
      // data is freed whenever Xlib returned it, even if the type or count did not match.
      if (data != nullptr) XFree(data);
      if (now == w) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Display* display_ = nullptr;
  fs::path dir_;
  std::vector<Window> windows_;
};

// Unlike the other file's helper, this one expects every recorded message to be a presentation
// state.
std::vector<uint32_t> States(const test::SentMessages& sent) {
  std::vector<uint32_t> out;
  for (const auto& m : sent.All()) {
    EXPECT_EQ(m.type, MSG_PRESENTATION_STATE);
    EXPECT_EQ(m.payload.size(), 4u);
    if (m.payload.size() == 4) out.push_back(wire::ReadLe32(m.payload.data()));
  }
  return out;
}

TEST_F(PresentationWatcherX11Test, SlideShowInFrontAndLeaving) {
  struct Case {
    const char* exe;
    bool fullScreen;
    bool slideShow;
  } cases[] = {
      {"POWERPNT.EXE", true, true},
      {"wpp", true, true},
      {"soffice.bin", true, true},
      {"slides", true, false},         // not a presentation program
      {"POWERPNT.EXE", false, false},  // the program, but not full screen
  };
  // Each case gets its own process, sent list, probe and watcher, so no state carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exe << (c.fullScreen ? " full screen" : " in a window"));
    NamedProcess program(dir_, c.exe);
    ASSERT_GT(program.pid(), 0);
    std::atomic<uint8_t> stopRequest{0};
    test::SentMessages sent;
    // The probe is used by the watcher's thread only. The test makes its own probe for its check.
    ForegroundWindowProbe probe;  // used by the watcher's thread only
    PresentationWatcher::Hooks hooks;
    hooks.send = sent.Link("send");
    // No isPresentation hook is given, yet the cases expect 1 only for the listed program names
    // shown full screen.
    hooks.foregroundFullScreen = [&probe](int* pid) { return probe.IsForegroundFullScreen(pid); };
    // A 50 ms period, so the 400 ms and 300 ms waits below span several passes.
    PresentationWatcher watcher(&stopRequest, hooks, 50ms);
    watcher.Start();

    ShowWindow(program.pid(), c.fullScreen);
    // For a slide show, the test waits for the 1. It then checks with its own probe that the
    // foreground window is full screen and belongs to the spawned program.
    if (c.slideShow) {
      ASSERT_TRUE(sent.WaitFor("send", MSG_PRESENTATION_STATE, 1));
      ForegroundWindowProbe own;
      int pid = 0;
      EXPECT_TRUE(own.IsForegroundFullScreen(&pid));
      EXPECT_EQ(pid, program.pid());
    } else {
      // With no report expected, the test waits long enough that a wrong 1 would have been sent.
      std::this_thread::sleep_for(400ms);
    }
    // A plain window owned by the test process takes the front, which should bring a 0 after a
    // slide show.
    ShowWindow(getpid(), false);  // another window comes to the front
    if (c.slideShow) {
      ASSERT_TRUE(sent.WaitFor("send", MSG_PRESENTATION_STATE, 2));
    }
    // Lets any extra message arrive before the watcher is stopped, so the list compared below is
    // complete.
    std::this_thread::sleep_for(300ms);
    stopRequest = 1;
    watcher.Stop();
    const std::vector<uint32_t> expected = c.slideShow ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{};
    EXPECT_EQ(States(sent), expected);
    // Destroys this case's windows before the next one, so the next foreground starts clean.
    for (Window w : windows_) XDestroyWindow(display_, w);
    windows_.clear();
    XSync(display_, False);
  }
}

}  // namespace
}  // namespace tolvane

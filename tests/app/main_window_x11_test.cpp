// The program's UI thread under an X server: the main window of each transport mode as
// the user sees it (compared with reviewed screenshots at 100 % and 200 %), its tray
// icon, and the ways the program ends.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/top_level_window.h"
#include "tests/support/pointer_click.h"
#include "tests/support/reference_picture.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// How long a wait for something that should happen goes on before it counts as failed.
// The program under test is a sanitizer build starting GTK on a machine shared with other
// test runs: under load its window can take many seconds to show and its exit (with the
// leak check) as long. Only a failing test waits this long.
constexpr std::chrono::seconds kWaitLimit{60};

// The value of `key` in the shipped launcher (dist/tolvane.desktop), "" when it has none.
std::string LauncherKey(const std::string& key) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/dist/tolvane.desktop");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// A child process, killed and reaped when it is still running at the end.
struct Child {
  pid_t pid = 0;
  ~Child() { Stop(SIGKILL); }
  void Stop(int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  // The exit status, or -1 when it still runs after `limit`.
  int WaitExit(std::chrono::milliseconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
};

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra) replaced |= entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool Spawn(Child* child, const char* program, std::vector<std::string> args,
           std::vector<std::string> env) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return posix_spawnp(&child->pid, program, nullptr, nullptr, argv.data(), envp.data()) == 0;
}

// The program under test on the display `display` (with its own instance lock folder).
class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
    char tmpl[] = "/tmp/tolvane-mw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    program_.Stop(SIGKILL);
    trayer_.Stop(SIGTERM);
    if (d_ != nullptr) XCloseDisplay(d_);
    server_.Stop(SIGTERM);
    if (!dir_.empty()) {
      unlink((dir_ + "/tolvane.lock").c_str());
      rmdir(dir_.c_str());
    }
  }

  void Open(const std::string& display) {
    display_ = display;
    d_ = XOpenDisplay(display.c_str());
    ASSERT_NE(d_, nullptr) << display;
  }
  // A private X server of a fixed size without a window manager: screenshots then do not
  // depend on the shared server's size or on another test's windows.
  void OpenPrivateServer() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "2400x1400x24", "-dpi", "96", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server_.pid, "Xvfb", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    Open(":" + number);
  }
  void OpenSharedServer() { Open(std::getenv("DISPLAY")); }

  void Start(const char* mode, int scale = 1) {
    ASSERT_TRUE(Spawn(&program_, TOLVANE_BINARY, {"tolvane", mode},
                      EnvironmentWith({"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + dir_,
                                       "GDK_SCALE=" + std::to_string(scale),
                                       // The window switches the default speaker; the
                                       // sound tests' server is not this test's to touch.
                                       "PULSE_SERVER=unix:" + dir_ + "/no-sound-server"})));
  }

  void StartTrayer() {
    ASSERT_TRUE(Spawn(&trayer_, "trayer",
                      {"trayer", "--edge", "top", "--align", "left", "--height", "32"},
                      EnvironmentWith({"DISPLAY=" + display_})));
    const Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(WaitUntil([&] { return XGetSelectionOwner(d_, selection) != 0; }))
        << "trayer took no tray selection";
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  Window WaitForWindow() {
    Window w = 0;
    return WaitUntil([&] { return Viewable(w = FindTopLevelWindowByTitle(d_, "Vantor")); }) ? w
                                                                                              : 0;
  }

  template <typename Pred>
  static bool WaitUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Rect RectOf(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    Rect r{0, 0, a.width, a.height};
    Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &r.x, &r.y, &child);
    return r;
  }

  void Click(int x, int y) { test::PointerClick(d_, x, y); }

  // A docked tray icon: an XEmbed window whose parent is not the root (the tray host took
  // it in); 0 when there is none.
  Window DockedIcon(Window at = 0) {
    if (at == 0) at = DefaultRootWindow(d_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, at, &root, &parent, &children, &n)) return 0;
    const Atom xembed = XInternAtom(d_, "_XEMBED_INFO", False);
    Window found = 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (at != root &&
          XGetWindowProperty(d_, children[i], xembed, 0, 2, False, AnyPropertyType, &type,
                             &format, &items, &after, &data) == Success &&
          type != 0) {
        found = children[i];
      }
      if (data != nullptr) XFree(data);
      if (found == 0) found = DockedIcon(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::string dir_;
  std::string display_;
  Display* d_ = nullptr;
  Child server_, program_, trayer_;
};

struct Look {
  const char* mode;
  int scale;
  const char* reference;
};

class MainWindowLook : public MainWindow, public testing::WithParamInterface<Look> {};

// The window as shipped: its size at the scale, centred, and pixel for pixel (up to font
// rendering) the reviewed screenshot. TOLVANE_UPDATE_REFERENCES=1 writes new references
// into the source tree for review.
TEST_P(MainWindowLook, MatchesTheReviewedScreenshot) {
  const Look look = GetParam();
  OpenPrivateServer();
  Start(look.mode, look.scale);
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  const Rect r = RectOf(w);
  EXPECT_EQ(r.width, 960 * look.scale);
  EXPECT_EQ(r.height, 550 * look.scale);
  EXPECT_NEAR(r.x + r.width / 2, DisplayWidth(d_, 0) / 2, 1);
  EXPECT_NEAR(r.y + r.height / 2, DisplayHeight(d_, 0) / 2, 1);

  const std::string reference =
      std::string(TOLVANE_SOURCE_DIR) + "/tests/app/reference/" + look.reference;
  const std::string actual = std::string("actual_") + look.reference;
  const int differing = test::CompareWithReference(
      [&] { return test::CaptureScreenArea(d_, r.x, r.y, r.width, r.height); }, reference,
      actual);
  EXPECT_GE(differing, 0) << "no reference, or the window's size differs from " << reference;
  EXPECT_LE(differing, 5) << "per mille of pixels differ from " << reference << "; see "
                          << actual << " in the test folder";

  kill(program_.pid, SIGTERM);
  EXPECT_EQ(program_.WaitExit(), 0) << "exit status (sanitizer reports show as 1)";
}

INSTANTIATE_TEST_SUITE_P(
    BothWindows, MainWindowLook,
    testing::Values(Look{"--soft", 1, "network_100.png"}, Look{"--soft", 2, "network_200.png"},
                    Look{"--service", 1, "dongle_100.png"},
                    Look{"--service", 2, "dongle_200.png"}),
    [](const testing::TestParamInfo<Look>& info) {
      return std::string(info.param.mode + 2) + std::to_string(info.param.scale * 100);
    });

TEST_F(MainWindow, TheNetworkWindowIsTitledCentredAndEndsCleanlyOnSigtermAndSighup) {
  OpenSharedServer();
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Start("--soft");
    const Window w = WaitForWindow();
    ASSERT_NE(w, 0u);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d_, w, &hint));
    EXPECT_STREQ(hint.res_class, "Vantor");
    EXPECT_EQ(LauncherKey("StartupWMClass"), hint.res_class)
        << "a dock groups the window with its launcher by this class";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(WindowTitle(d_, w), "Vantor");
    const Rect r = RectOf(w);
    EXPECT_EQ(r.width, 960);
    EXPECT_EQ(r.height, 550);
    EXPECT_NEAR(r.x + 480, DisplayWidth(d_, 0) / 2, 1);
    EXPECT_NEAR(r.y + 275, DisplayHeight(d_, 0) / 2, 1);

    kill(program_.pid, signal);
    EXPECT_EQ(program_.WaitExit(), 0) << "exit status (sanitizer reports show as 1)";
    ASSERT_TRUE(WaitUntil([&] { return FindTopLevelWindowByTitle(d_, "Vantor") == 0; }));
  }
}

// With a tray host: the icon docks, a left click on it brings the minimised window back,
// and closing the window ends the program with 0 and takes the icon away.
TEST_F(MainWindow, TheTrayIconRestoresTheWindowAndGoesWithIt) {
  OpenSharedServer();
  StartTrayer();
  Start("--service");
  const Window w = WaitForWindow();
  ASSERT_NE(w, 0u);
  Window icon = 0;
  ASSERT_TRUE(WaitUntil([&] { return (icon = DockedIcon()) != 0; })) << "no icon docked";

  XIconifyWindow(d_, w, DefaultScreen(d_));
  XSync(d_, False);
  ASSERT_TRUE(WaitUntil([&] { return !Viewable(w); })) << "the window did not minimise";
  const Rect i = RectOf(icon);
  Click(i.x + i.width / 2, i.y + i.height / 2);
  EXPECT_TRUE(WaitUntil([&] { return Viewable(w); })) << "the click did not restore it";

  const Rect r = RectOf(w);
  Click(r.x + r.width - 22, r.y + 22);  // "closebtn", right-most in the caption strip
  EXPECT_EQ(program_.WaitExit(), 0);
  EXPECT_TRUE(WaitUntil([&] { return DockedIcon() == 0; })) << "the icon stayed";
}

}  // namespace
}  // namespace tolvane

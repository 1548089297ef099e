// The program itself (its own process, GTK running) on a desktop where other programs'
// windows come and go: they map, unmap, change and vanish in a tight loop while the
// window list draws their thumbnails, while one of them is cast and after it is gone.
// The program is driven as a person drives it, by the pointer and keys through the X
// server; places come from tools/skin-places. No X error about those windows may end it:
// it closes by its close button with exit status 0 and gives the user's speaker back.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/msg_types.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/thread_start.h"
#include "platform/x11/top_level_window.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/pointer_click.h"
#include "tests/support/program_run.h"
#include "tests/support/skin_driver.h"
#include "tests/support/run_command.h"
#include "tests/support/test_values.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A top-level window of "another program" (its _NET_WM_PID is not the program's).
Window MakeWindow(Display* d, int x, int y, int w, int h, unsigned long colour,
                  const std::string& title) {
  const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, colour);
  XStoreName(d, win, title.c_str());
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(d, win, &hints);
  const long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, win);
  return win;
}

// Other programs at work: windows made, mapped, resized, unmapped, reparented and
// destroyed back to back, on a connection of their own, until stopped.
class WindowChurn {
 public:
  WindowChurn() {
    EXPECT_TRUE(StartThread(thread_, [this] { Run(); }, "window churn"));
  }
  ~WindowChurn() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int windows() const { return made_; }

 private:
  void Run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    std::vector<Window> alive;
    for (int i = 0; !stop_; ++i) {
      const Window w = MakeWindow(d, 900 + (i % 7) * 40, 60 + (i % 5) * 50, 200 + i % 90,
                                  150 + i % 60, 0x204060 + static_cast<unsigned long>(i) * 97,
                                  "churn " + std::to_string(i));
      alive.push_back(w);
      ++made_;
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 40));
      switch (i % 4) {
        case 0:  // gone at once
          XDestroyWindow(d, w);
          alive.pop_back();
          break;
        case 1:
          XResizeWindow(d, w, 120 + i % 50, 90 + i % 30);
          break;
        case 2:
          XUnmapWindow(d, w);
          break;
        default:
          break;
      }
      if (alive.size() > 3) {  // the oldest goes, some while being drawn
        XDestroyWindow(d, alive.front());
        alive.erase(alive.begin());
      }
      XSync(d, False);
    }
    for (Window w : alive) XDestroyWindow(d, w);
    XSync(d, False);
    XCloseDisplay(d);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
  std::thread thread_;
};

class ForeignWindows : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
      GTEST_SKIP() << "needs the test X server and sound server";
    }
    const std::string binary = TOLVANE_BINARY;
    places_ = binary.substr(0, binary.rfind('/')) + "/tools/skin-places";
    if (access(places_.c_str(), X_OK) != 0) GTEST_SKIP() << "tools/skin-places not built";
    char tmpl[] = "/tmp/tolvane-foreign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    user_sink_ = audio::PulseServer::CurrentDefaultSinkName();
    ASSERT_FALSE(user_sink_.empty());
    ASSERT_NE(user_sink_, "byom_media");
    ASSERT_TRUE(peer_.Listen());
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  }
  void TearDown() override {
    program_.Kill();
    peer_.Stop();
    if (d_ != nullptr) XCloseDisplay(d_);
    if (!user_sink_.empty()) test::RunCommand({"/usr/bin/pactl", "set-default-sink", user_sink_});
    if (HasFailure() && !dir_.empty()) {
      std::ifstream log(dir_ + "/tolvane.log");
      std::stringstream text;
      text << log.rdbuf();
      const std::string all = text.str();
      std::fprintf(stderr, "the program's log ends with:\n%s\n",
                   all.substr(all.size() > 4000 ? all.size() - 4000 : 0).c_str());
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void StartProgram() {
    ASSERT_TRUE(program_.Start({"XDG_RUNTIME_DIR=" + dir_,
                                "TOLVANE_PANEL_PORT=" + std::to_string(peer_.port())},
                               dir_ + "/tolvane.log"));
  }

  int WaitExit(std::chrono::milliseconds limit) { return program_.WaitExit(limit); }

  // The program's windows worked with real input where skin-places puts the controls.
  test::SkinDriver Ui() { return test::SkinDriver(d_, places_); }
  void ClickOn(Window window, const std::string& layout, const std::string& changes,
               const std::string& name) {
    ASSERT_TRUE(Ui().ClickOn(window, layout, changes, name)) << "no place for " << name;
  }

  test::PanelPeer peer_;
  std::string places_, dir_, user_sink_;
  Display* d_ = nullptr;
  test::ProgramRun program_;
};

TEST_F(ForeignWindows, OtherProgramsWindowsComingAndGoingNeverEndTheProgram) {
  const Window steady = MakeWindow(d_, 40, 40, 480, 270, 0xC83232, "Steady fixture");
  XSync(d_, False);
  ASSERT_TRUE(test::Eventually([&] { return Ui().Viewable(steady); }, 10s));
  StartProgram();
  const Window main = Ui().ShownWindow("Vantor", 60s);
  ASSERT_NE(main, 0u) << "the program's window did not show";
  ASSERT_TRUE(test::Eventually([] { return audio::PulseServer::CurrentDefaultSinkName() == "byom_media"; }, 60s))
      << "the program did not make BYOM-Media the default";

  // The panel's address, typed.
  const std::string basic = "basic/basic.xml";
  ClickOn(main, basic, "", "btn_share_code");
  ClickOn(main, basic, "-hbox_device_list_container +vbox_sharecode_or_ipaddress_container",
          "edit_code_or_ip");
  Ui().Type("127.0.0.1");
  Ui().Key(XK_Return);
  ASSERT_TRUE(peer_.Accept(15s)) << "typing the address did not connect";
  ASSERT_TRUE(peer_.WaitFor(MSG_HOST_HELLO, 15s));

  // The share options: the window list shows the steady window alone, then draws the
  // others' thumbnails as they come and go.
  const std::string page = "-mainPage +secondPage";
  ClickOn(main, basic, "", "enterSecondPage");
  int list_x = 0, list_y = 0, list_w = 0, list_h = 0;
  ASSERT_TRUE(Ui().PlaceOf(main, basic, page, "list_windows", &list_x, &list_y, &list_w, &list_h));
  std::this_thread::sleep_for(2s);
  {
    WindowChurn churn;
    std::this_thread::sleep_for(6s);
    churn.Stop();
    EXPECT_GT(churn.windows(), 40);
  }
  ASSERT_EQ(WaitExit(0ms), -1) << "the window list's thumbnails ended the program";

  // The steady window, alone in the list again (every churned one is gone), is its first
  // tile: picked, cast, and windows churn throughout.
  std::this_thread::sleep_for(3s);
  const int first_tile_x = list_x - list_w / 2 + 17 + 75, first_tile_y = list_y - list_h / 2 + 17 + 42;
  Ui().Click(first_tile_x, first_tile_y);
  {
    WindowChurn churn;
    ClickOn(main, basic, page, "btn_share_start");
    const Window box = Ui().ShownWindow("Dialog", 15s);
    ASSERT_NE(box, 0u) << "no confirmation";
    ClickOn(box, "msg/ShareTipsUIForm.xml", "", "btn_accept");
    ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 30s)) << "the window was not cast";
    const auto format = peer_.WaitFor(MSG_VIDEO_FORMAT, 0ms);
    ASSERT_TRUE(format);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(WaitExit(0ms), -1) << "a window cast among other windows ended the program";

    // Its program closes the cast window; the others go on.
    XDestroyWindow(d_, steady);
    XSync(d_, False);
    EXPECT_TRUE(peer_.WaitFor(MSG_CAST_STOPPED, 20s)) << "the cast went on without its window";
    std::this_thread::sleep_for(4s);
    churn.Stop();
  }
  ASSERT_EQ(WaitExit(0ms), -1) << "the closed cast window ended the program";

  // Closed by its close button: everything is given back.
  std::this_thread::sleep_for(1s);
  ClickOn(main, basic, "", "closebtn");
  EXPECT_EQ(WaitExit(30s), 0) << "the program did not end cleanly";
  EXPECT_EQ(audio::PulseServer::CurrentDefaultSinkName(), user_sink_) << "the user's speaker is not back";
}

}  // namespace
}  // namespace tolvane

#pragma once

// A private X server with a window manager, and a run of this test program's own test on
// another display at another scale (GTK reads GDK_SCALE once, when it opens the display).
// Include after <gtest/gtest.h> (Xlib's macros break gtest's headers).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace tolvane::test {

// Xvfb of `size` (tall enough for the main window at 200 %) with openbox on it, stopped
// with the object.
class PrivateDesktop {
 public:
  bool Start(const std::string& size = "3840x1400") {
    using namespace std::chrono_literals;
    char tmpl[] = "/tmp/tolvane-desktop-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-dpi", "96",
                        "-nolisten", "tcp"},
                       dir_ + "/display")) {
      return false;
    }
    for (int i = 0; i < 250 && display_.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream in(dir_ + "/display");
      std::string number;
      if (std::getline(in, number) && !number.empty()) display_ = ":" + number;
    }
    if (display_.empty() ||
        !manager_.Start({"env", "DISPLAY=" + display_, "openbox", "--sm-disable"})) {
      return false;
    }
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool managed = false;
    for (int i = 0; i < 250 && !managed; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      managed = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &n, &after, &data) == Success && n == 1;
      if (data != nullptr) XFree(data);
      if (!managed) std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(d);
    return managed;
  }
  ~PrivateDesktop() {
    manager_.Stop();
    server_.Stop();
    if (!dir_.empty()) {
      unlink((dir_ + "/display").c_str());
      rmdir(dir_.c_str());
    }
  }
  const std::string& display() const { return display_; }
  // Ends the X server as a session's end does; the window manager goes with it. Close
  // every connection of this process to it first: Xlib ends a process whose server went.
  void EndServer() {
    server_.Stop();
    manager_.Stop();
  }

 private:
  std::string dir_, display_;
  ChildProcess server_, manager_;
};

// Runs the tests of this program that `filter` names (a gtest filter) in a process of its
// own, with DISPLAY and GDK_SCALE replaced and `extra` ("NAME=value") added to the
// environment. True when it ran and passed.
inline bool RunThisProgram(const std::string& filter, const std::string& display, int scale,
                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("GDK_SCALE=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
  }
  env.push_back("GDK_SCALE=" + std::to_string(scale));
  env.push_back("DISPLAY=" + display);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filter_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tolvane::test

#include "tests/support/dummy_xorg.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/fake_pkexec.h"

extern char** environ;

namespace tolvane::test {
namespace {

constexpr const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
    Modes "1920x1080"
  EndSubSection
EndSection
)";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

DummyXorg::~DummyXorg() { Stop(); }

bool DummyXorg::Start() {
  if (geteuid() != 0 || access("/usr/bin/Xorg", X_OK) != 0) return false;
  char tmpl[] = "/tmp/tolvane-xorg-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  dir_ = tmpl;
  if (!WriteFile(dir_ + "/xorg.conf", kConfig)) return false;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number on fd 3 (our pipe), its chatter to a file.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string config = dir_ + "/xorg.conf", log = dir_ + "/xorg.log",
                    confdir = dir_ + "/conf.d";
  std::vector<std::string> args{"Xorg", "-config", config, "-configdir", confdir,
                                "-logfile", log, "-noreset", "-nolisten", "tcp",
                                "-novtswitch", "-sharevts", "-displayfd", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int err = posix_spawn(&pid_, "/usr/bin/Xorg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    pid_ = -1;
    close(fds[0]);
    return false;
  }

  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  display_ = ":" + number;
  for (int i = 0; i < 200; ++i) {
    if (Display* d = XOpenDisplay(display_.c_str())) {
      XCloseDisplay(d);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop();
  return false;
}

void DummyXorg::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (!dir_.empty()) {
    std::ifstream f(dir_ + "/stdout");
    std::stringstream ss;
    ss << f.rdbuf();
    log_ = ss.str();
    RemoveTree(dir_);
    dir_.clear();
  }
}

std::string DummyXorg::Log() const {
  if (dir_.empty()) return log_;
  std::ifstream f(dir_ + "/stdout");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tolvane::test

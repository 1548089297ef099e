#include "tests/support/private_sound_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvane::test {

PrivateSoundServer::PrivateSoundServer() {
  char pattern[] = "/tmp/tolvane-sound-XXXXXX";
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

PrivateSoundServer::~PrivateSoundServer() {
  Thaw();
  server_.Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PrivateSoundServer::Start() {
  if (dir_.empty()) return false;
  mkdir((dir_ + "/run").c_str(), 0700);
  mkdir((dir_ + "/home").c_str(), 0700);
  address_ = "unix:" + dir_ + "/native";
  // The server must not outlive a test that ends abruptly (a sanitizer's halt), frozen and
  // holding the test's output open: it gets no standard error, and `timeout` kills it.
  if (!server_.Start({"sh", "-c", "exec 2>/dev/null; exec \"$@\"", "sh", "timeout", "-s", "KILL",
                      "300", "env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + dir_ + "/run", "HOME=" + dir_ + "/home",
                      "DBUS_SESSION_BUS_ADDRESS=disabled:", "pulseaudio", "-n", "--daemonize=no",
                      "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=file:" + dir_ + "/pulse.log",
                      "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1", "-L",
                      "module-null-sink sink_name=private rate=48000 channels=2"},
                     "/dev/null")) {
    return false;
  }
  const std::string probe = "pactl -s " + address_ + " info >/dev/null 2>&1";
  for (int i = 0; i < 200; ++i) {
    if (system(probe.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The server runs as the child of `timeout` (the process started here).
pid_t PrivateSoundServer::ServerPid() const {
  if (server_.pid() <= 0) return 0;
  const std::string path =
      "/proc/" + std::to_string(server_.pid()) + "/task/" + std::to_string(server_.pid()) + "/children";
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  long pid = 0;
  if (fscanf(f, "%ld", &pid) != 1) pid = 0;
  fclose(f);
  return static_cast<pid_t>(pid);
}

void PrivateSoundServer::Freeze() {
  const pid_t pid = ServerPid();
  if (pid > 0 && kill(pid, SIGSTOP) == 0) frozen_ = pid;
}

void PrivateSoundServer::Thaw() {
  if (frozen_ > 0) kill(frozen_, SIGCONT);
  frozen_ = 0;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace tolvane::test

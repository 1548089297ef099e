#include "tests/support/private_sound_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace tolvane::test {
namespace {

// A process's state letter and parent from /proc/<pid>/stat ('?' when it is gone).
std::pair<char, pid_t> StateAndParent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t end = text.rfind(')');  // the name may hold spaces and parentheses
  char state = '?';
  long parent = 0;
  if (end == std::string::npos ||
      sscanf(text.c_str() + end + 1, " %c %ld", &state, &parent) != 2) {
    return {'?', 0};
  }
  return {state, static_cast<pid_t>(parent)};
}

// The processes below `root`: what `timeout` runs, and anything that runs.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    children[StateAndParent(pid).second].push_back(pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

template <typename Pred>
bool Within(int tries, Pred pred) {
  for (int i = 0; i < tries; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

PrivateSoundServer::Kind PrivateSoundServer::KindOfTheRun() {
  const bool pipewire = system("timeout 5 pactl info 2>/dev/null | grep -q 'on PipeWire'") == 0;
  return pipewire ? Kind::kPipeWire : Kind::kPulseAudio;
}

PrivateSoundServer::PrivateSoundServer(Kind kind) : kind_(kind) {
  char pattern[] = "/tmp/tolvane-sound-XXXXXX";
  if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

PrivateSoundServer::~PrivateSoundServer() {
  Thaw();
  pulse_.Stop();
  session_.Stop();
  daemon_.Stop();
  bus_.Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PrivateSoundServer::Spawn(ChildProcess& child, const std::vector<std::string>& command) {
  std::vector<std::string> argv{"sh", "-c", "exec 2>/dev/null; exec \"$@\"", "sh", "timeout", "-s",
                                "KILL", "300", "env", "-u", "DISPLAY", "-u", "PULSE_SERVER",
                                "-u", "PIPEWIRE_RUNTIME_DIR",
                                "XDG_RUNTIME_DIR=" + dir_ + "/run", "HOME=" + dir_ + "/home",
                                "XDG_STATE_HOME=" + dir_ + "/home",
                                "XDG_CONFIG_HOME=" + dir_ + "/home",
                                "DBUS_SESSION_BUS_ADDRESS=" +
                                    (kind_ == Kind::kPipeWire ? "unix:path=" + dir_ + "/bus"
                                                              : std::string("disabled:"))};
  argv.insert(argv.end(), command.begin(), command.end());
  return child.Start(argv, "/dev/null");
}

std::string PrivateSoundServer::Errors() const {
  std::ifstream log(dir_ + "/pulse.log");
  std::string errors, line;
  while (std::getline(log, line)) {
    if (line.rfind("E: ", 0) == 0) errors += line + "\n";
  }
  return errors;
}

bool PrivateSoundServer::Pactl(const std::string& arguments, std::string* out) const {
  const std::string command = "timeout 5 pactl -s " + address_ + " " + arguments + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const bool ok = pclose(p) == 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (out != nullptr) *out = text;
  return ok;
}

bool PrivateSoundServer::Answers() const { return Pactl("info"); }

bool PrivateSoundServer::Start() {
  if (dir_.empty()) return false;
  mkdir((dir_ + "/run").c_str(), 0700);
  mkdir((dir_ + "/home").c_str(), 0700);
  return kind_ == Kind::kPipeWire ? StartPipeWire() : StartPulseAudio();
}

bool PrivateSoundServer::StartPulseAudio() {
  address_ = "unix:" + dir_ + "/native";
  if (!Spawn(daemon_, {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-target=file:" + dir_ + "/pulse.log", "-L",
                       "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
                       "-L", "module-null-sink sink_name=private rate=48000 channels=2"})) {
    return false;
  }
  return Within(200, [&] { return Answers(); });
}

bool PrivateSoundServer::StartPipeWire() {
  address_ = "unix:" + dir_ + "/run/pulse/native";
  const std::string bus = dir_ + "/bus";
  if (!Spawn(bus_, {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + bus}) ||
      !Within(100, [&] { return access(bus.c_str(), F_OK) == 0; })) {
    return false;
  }
  const std::string socket = dir_ + "/run/pipewire-0";
  if (!Spawn(daemon_, {"pipewire"}) ||
      !Within(200, [&] { return access(socket.c_str(), F_OK) == 0; })) {
    return false;
  }
  // The session manager and the PulseAudio server are clients of the daemon. Devices can
  // be made once the daemon's factories are there, a moment after it answers.
  if (!Spawn(session_, {"wireplumber"}) || !Spawn(pulse_, {"pipewire-pulse"}) ||
      !Within(200, [&] { return Answers(); }) ||
      !Within(100, [&] {
        return Pactl("load-module module-null-sink sink_name=private rate=48000 channels=2");
      }) ||
      !Pactl("set-default-sink private")) {
    return false;
  }
  // WirePlumber makes the default effective a moment after pipewire-pulse answered.
  return Within(200, [&] {
    std::string def;
    return Pactl("get-default-sink", &def) && def == "private";
  });
}

bool PrivateSoundServer::Freeze() {
  const std::vector<const ChildProcess*> answering =
      kind_ == Kind::kPipeWire ? std::vector<const ChildProcess*>{&pulse_, &daemon_}
                               : std::vector<const ChildProcess*>{&daemon_};
  bool each = true;
  for (const ChildProcess* child : answering) {
    const std::vector<pid_t> below =
        child->pid() > 0 ? Descendants(child->pid()) : std::vector<pid_t>{};
    each = each && !below.empty();
    for (pid_t pid : below) {
      if (kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
    }
  }
  // A stop is delivered a moment after it is sent.
  const bool stopped = each && Within(40, [&] {
    for (pid_t pid : frozen_) {
      if (StateAndParent(pid).first != 'T') return false;
    }
    return true;
  });
  if (!stopped) {
    fprintf(stderr, "the sound server could not be frozen:\n");
    system("ps -eo pid,ppid,stat,args >&2");
  }
  return stopped;
}

void PrivateSoundServer::Thaw() {
  for (pid_t pid : frozen_) kill(pid, SIGCONT);
  frozen_.clear();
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

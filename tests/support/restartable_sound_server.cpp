#include "tests/support/restartable_sound_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/test_values.h"

namespace tolvane::test {
namespace {

// The server's own folders and bus, and nothing of the run's.
std::vector<std::string> With(const std::string& dir, std::vector<std::string> command) {
  std::vector<std::string> argv{"env", "-u", "PULSE_SERVER", "-u", "PIPEWIRE_RUNTIME_DIR",
                                "-u", "DISPLAY",
                                "XDG_RUNTIME_DIR=" + dir, "HOME=" + dir,
                                "XDG_STATE_HOME=" + dir, "XDG_CONFIG_HOME=" + dir,
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Quiet: the daemons say much on every start.
std::vector<std::string> Quiet(const std::string& program) {
  return {"sh", "-c", "exec " + program + " >/dev/null 2>&1"};
}

}  // namespace

RestartableSoundServer::RestartableSoundServer(bool speakers, bool restoreDefault)
    : speakers_(speakers), restoreDefault_(restoreDefault) {
  char dir[] = "/tmp/tolvane-pa-XXXXXX";
  if (mkdtemp(dir) != nullptr) dir_ = dir;
  pipewire_ = std::system("pactl info 2>/dev/null | grep -q 'on PipeWire'") == 0;
  const char* old = getenv("PULSE_SERVER");
  old_ = old != nullptr ? old : "";
  const std::string socket = pipewire_ ? dir_ + "/pulse/native" : dir_ + "/native";
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  if (pipewire_) pipewireDir_ = std::make_unique<ScopedEnv>("PIPEWIRE_RUNTIME_DIR", dir_);
  if (speakers_ && pipewire_) ConfigureSpeakers();
}

// PipeWire makes it from its configuration as it starts; WirePlumber takes the one sink
// there is as the default.
void RestartableSoundServer::ConfigureSpeakers() {
  const std::string conf = dir_ + "/pipewire/pipewire.conf.d";
  std::system(("mkdir -p " + conf).c_str());
  if (FILE* f = fopen((conf + "/speakers.conf").c_str(), "w")) {
    fputs("context.objects = [\n"
          "  { factory = adapter\n"
          "    args = { factory.name = support.null-audio-sink node.name = \"speakers\"\n"
          "             node.description = \"Speakers\" media.class = \"Audio/Sink\"\n"
          "             audio.rate = 48000 audio.channels = 2 audio.position = [ FL FR ] } }\n"
          "]\n",
          f);
    fclose(f);
  }
}

RestartableSoundServer::~RestartableSoundServer() {
  Stop();
  bus_.Stop();
  setenv("PULSE_SERVER", old_.c_str(), 1);
  std::system(("rm -rf " + dir_).c_str());
}

void RestartableSoundServer::Stop() {
  pulse_.Stop();
  session_.Stop();
  daemon_.Stop();
}

bool RestartableSoundServer::StartPipeWire() {
  const std::string bus = dir_ + "/bus";
  const std::string busDaemon =
      "dbus-daemon --session --nofork --nopidfile --address=unix:path=" + bus;
  if (!bus_.Running() && (!bus_.Start(With(dir_, Quiet(busDaemon))) ||
                          !Eventually([&] { return access(bus.c_str(), F_OK) == 0; }))) {
    return false;
  }
  const std::string socket = dir_ + "/pipewire-0";
  unlink(socket.c_str());
  // The session manager forgets the defaults clients chose: the server chooses afresh.
  std::system(("rm -rf " + dir_ + "/wireplumber").c_str());
  if (!daemon_.Start(With(dir_, Quiet("pipewire"))) ||
      !Eventually([&] { return access(socket.c_str(), F_OK) == 0; })) {
    return false;
  }
  // The session manager makes defaults effective and links streams.
  return session_.Start(With(dir_, Quiet("wireplumber"))) &&
         pulse_.Start(With(dir_, Quiet("pipewire-pulse")));
}

bool RestartableSoundServer::Start() {
  Stop();
  if (dir_.empty()) return false;
  if (pipewire_) {
    if (!StartPipeWire()) return false;
  } else {
    std::vector<std::string> command{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-level=error"};
    // The first sink is the default.
    if (speakers_) {
      command.insert(command.end(),
                     {"-L", "module-null-sink sink_name=speakers rate=48000 channels=2 "
                            "sink_properties=device.description=Speakers"});
    }
    command.insert(command.end(), {"-L", "module-native-protocol-unix socket=" + dir_ +
                                             "/native auth-anonymous=1"});
    if (restoreDefault_) command.insert(command.end(), {"-L", "module-default-device-restore"});
    if (!daemon_.Start(With(dir_, command))) return false;
  }
  if (!Eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; })) return false;
  return !speakers_ || Eventually([] {
    return std::system("[ \"$(pactl get-default-sink 2>/dev/null)\" = speakers ]") == 0;
  });
}

}  // namespace tolvane::test

#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/private_sound_server.h"

namespace tolvane::test {

// A sound server of the test's own, of the kind the run uses (PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse on a session bus of its own), that the test can restart:
// what was made on it goes with it. PULSE_SERVER (and on PipeWire PIPEWIRE_RUNTIME_DIR, for
// PipeWire's own clients) points at it while the object lives.
// With `speakers`, the server comes up with the null sink "Speakers" as its own choice of
// default, before any client can connect, as a user's speaker comes back with the server.
// With `restoreDefault`, PulseAudio keeps the default a client chose across its restarts
// (module-default-device-restore, as its usual configuration does); PipeWire forgets it.
class RestartableSoundServer {
 public:
  explicit RestartableSoundServer(bool speakers = false, bool restoreDefault = false);
  ~RestartableSoundServer();
  RestartableSoundServer(const RestartableSoundServer&) = delete;
  RestartableSoundServer& operator=(const RestartableSoundServer&) = delete;

  // Starts it, or stops it and starts it again; true once it answers (with its speaker).
  bool Start();
  // Stops it (as a crash or `pulseaudio -k` does) until the next Start.
  void Stop();
  bool pipewire() const { return pipewire_; }

 private:
  bool StartPipeWire();
  void ConfigureSpeakers();

  const bool speakers_;
  const bool restoreDefault_;
  std::string dir_, old_;
  bool pipewire_ = false;
  ChildProcess bus_, daemon_, session_, pulse_;
  std::unique_ptr<ScopedEnv> pipewireDir_;
};

}  // namespace tolvane::test

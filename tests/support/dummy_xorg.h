#pragma once

#include <sys/types.h>

#include <string>

namespace tolvane::test {

// A private Xorg server with the dummy video driver: outputs DUMMY0..DUMMY15, DUMMY0 lit
// at 1920x1080, room for a screen of up to 8192x4096. Unlike Xvfb it has real RandR
// outputs and CRTCs, so a second monitor can be lit. It listens on a local socket only,
// opens no input devices and no console, and is stopped by its pid when the object goes.
// Xorg needs root; Start() says false where it cannot run.
class DummyXorg {
 public:
  DummyXorg() = default;
  ~DummyXorg();
  DummyXorg(const DummyXorg&) = delete;
  DummyXorg& operator=(const DummyXorg&) = delete;

  bool Start();
  void Stop();
  const std::string& display() const { return display_; }  // ":N"
  // The server's log, for failure messages.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  std::string dir_, display_, log_;
};

}  // namespace tolvane::test

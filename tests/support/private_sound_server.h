#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tolvane::test {

// A sound server of the test's own, with one null sink "private" as its default, that the
// test can freeze (SIGSTOP: it keeps its sockets but answers nothing, as a hung sound
// server) and thaw. PulseAudio, or PipeWire as desktops run it (pipewire, WirePlumber on a
// session bus of its own, pipewire-pulse). Its address goes in PULSE_SERVER for the code
// under test.
class PrivateSoundServer {
 public:
  enum class Kind { kPulseAudio, kPipeWire };
  // The kind of the run's server (the one PULSE_SERVER names as the test starts).
  static Kind KindOfTheRun();

  explicit PrivateSoundServer(Kind kind = Kind::kPulseAudio);
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Starts the server and waits until it answers; false when it does not.
  bool Start();
  const std::string& Address() const { return address_; }
  Kind kind() const { return kind_; }
  // pactl with `arguments` against this server, given a few seconds (a frozen server
  // answers nothing); true when it succeeded. Its output goes to `out` when given.
  bool Pactl(const std::string& arguments, std::string* out = nullptr) const;
  // Its default sink as pactl tells it; empty when it did not answer.
  std::string DefaultSink() const {
    std::string sink;
    return Pactl("get-default-sink", &sink) ? sink : "";
  }
  bool HasSink(const std::string& name) const {
    std::string sinks;
    return Pactl("list short sinks", &sinks) &&
           ("\n" + sinks + "\n").find("\t" + name + "\t") != std::string::npos;
  }
  // Freezes the processes that answer: pulseaudio, or pipewire and pipewire-pulse; true
  // once every one of them has stopped.
  bool Freeze();
  void Thaw();
  // What PulseAudio wrote of its errors (where it aborted); empty on PipeWire.
  std::string Errors() const;

 private:
  bool StartPulseAudio();
  bool StartPipeWire();
  // Starts `command` in this server's folders under `timeout`, so that it cannot outlive
  // a test that ends abruptly (a sanitizer's halt), frozen and holding its output open.
  bool Spawn(ChildProcess& child, const std::vector<std::string>& command);
  bool Answers() const;

  const Kind kind_;
  std::string dir_;
  std::string address_;
  ChildProcess bus_, daemon_, session_, pulse_;  // pulseaudio itself is daemon_
  std::vector<pid_t> frozen_;
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace tolvane::test

#pragma once

#include <string>

namespace tolvane::audio {

class PulseServer;

// The formats of the sinks the program makes and of the loopbacks that read them.
//
// PulseAudio (16) passes a player's shared-memory blocks on unconverted wherever formats
// match: a sink with one player renders the player's own blocks, and its monitor hands them
// to its readers, which keep some back for rewinds. When the player's connection ends while
// a reader still holds some of them, the server's taking back of the blocks races the
// reader's letting go of them on the sink's thread, and the server aborts: a player stopped
// mid-sound could take the PC's sound away. So our sinks are made in 32-bit integers, which
// players hardly ever use (they play 16-bit integers or floats): the sink converts what is
// played on it and renders blocks of its own. A loopback also reads another format than its
// source's, for a player that does play 32-bit integers. pipewire-pulse knows no such race,
// and its module-loopback takes no format: there both are left to the server.
class OwnSinkFormat {
 public:
  // The format argument for a sink the program makes (" format=s32le"), "" on PipeWire or
  // without an answer.
  static std::string ForSink(PulseServer& server);
  // The format argument for a loopback from `fromSink`'s monitor: one the sink does not
  // have; "" on PipeWire or without an answer.
  static std::string ForLoopback(PulseServer& server, const std::string& fromSink);

 private:
  static bool OnPulseAudio(PulseServer& server);
};

}  // namespace tolvane::audio

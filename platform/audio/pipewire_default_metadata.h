#pragma once

#include <optional>
#include <string>

#include "platform/audio/pulse_server.h"

namespace tolvane::audio {

// The user's choice of default speaker as PipeWire keeps it: the "configured" default in
// its "default" metadata, which the session manager follows whenever that sink is there.
// Unlike a default set through the PulseAudio protocol, it may name a sink that is missing
// (a headset unplugged), which then becomes the default again when it comes back.
class PipeWireDefaultMetadata {
 public:
  // Names `sink` the configured default of the PipeWire daemon behind `server`
  // (pipewire-pulse). False when `server` is not PipeWire's, its daemon is not the one this
  // process reaches (PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR), or it did not answer within
  // PulseServer::kAnswerLimit.
  static bool NameConfiguredSink(PulseServer& server, const std::string& sink);
  // The configured default of the PipeWire daemon behind `server`: empty when none is
  // configured, nullopt when it cannot be read (not PipeWire's, not reached, no answer).
  static std::optional<std::string> ConfiguredSink(PulseServer& server);
};

}  // namespace tolvane::audio

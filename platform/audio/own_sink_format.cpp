#include "platform/audio/own_sink_format.h"

#include "platform/audio/pulse_server.h"

namespace tolvane::audio {

bool OwnSinkFormat::OnPulseAudio(PulseServer& server) { return server.OnPipeWire() == false; }

std::string OwnSinkFormat::ForSink(PulseServer& server) {
  return OnPulseAudio(server) ? " format=s32le" : "";
}

std::string OwnSinkFormat::ForLoopback(PulseServer& server, const std::string& fromSink) {
  if (!OnPulseAudio(server)) return "";
  for (const SinkInfo& sink : server.ListSinks()) {
    if (sink.name == fromSink && sink.sampleFormat.rfind("float32", 0) == 0) {
      return " format=s32le";
    }
  }
  return " format=float32le";
}

}  // namespace tolvane::audio

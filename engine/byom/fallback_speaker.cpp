#include "engine/byom/fallback_speaker.h"

#include <cstdlib>
#include <tuple>

#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/pulse_virtual_mic.h"

namespace tolvane {
namespace {

// PipeWire's own ranking of a device; PulseAudio gives none to clients.
constexpr const char* kSessionPriority = "priority.session";
constexpr const char* kDeviceClass = "device.class";

// What the server ranks a sink by, best last: a plugged-in port, PipeWire's priority,
// a sound card over a virtual device, then the older sink (a lower index).
auto Rank(const audio::SinkInfo& sink) {
  const auto priority = sink.properties.find(kSessionPriority);
  const auto kind = sink.properties.find(kDeviceClass);
  return std::make_tuple(sink.available,
                         priority == sink.properties.end() ? 0L
                                                           : std::atol(priority->second.c_str()),
                         kind != sink.properties.end() && kind->second == "sound",
                         -static_cast<int64_t>(sink.index));
}

}  // namespace

const std::vector<std::string>& FallbackSpeaker::PropertyKeys() {
  static const std::vector<std::string> keys{kSessionPriority, kDeviceClass,
                                             audio::PulseMediaSpeaker::kMakerProperty,
                                             PulseVirtualMic::kMakerProperty};
  return keys;
}

bool FallbackSpeaker::IsOurs(const audio::SinkInfo& sink, const std::string& mediaSink) {
  const PulseVirtualMic::Names mic;
  return sink.name == mediaSink || sink.name == audio::PrivateCastSink::kSinkName ||
         sink.name == mic.feedSink || sink.description.find("BYOM-") != std::string::npos ||
         sink.properties.count(audio::PulseMediaSpeaker::kMakerProperty) != 0 ||
         sink.properties.count(PulseVirtualMic::kMakerProperty) != 0;
}

std::string FallbackSpeaker::Choose(const std::vector<audio::SinkInfo>& sinks,
                                    const std::string& userSink, const std::string& mediaSink) {
  const audio::SinkInfo* best = nullptr;
  for (const audio::SinkInfo& sink : sinks) {
    // Listed but unplugged (a screen that is off, an empty jack) is as good as missing: the
    // server would not keep it as its default either.
    if (sink.name == userSink && sink.available) return userSink;
    if (IsOurs(sink, mediaSink)) continue;
    if (!best || Rank(sink) > Rank(*best)) best = &sink;
  }
  return best ? best->name : "";
}

}  // namespace tolvane

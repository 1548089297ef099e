#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/audio/pulse_server.h"

// The devices the program makes on the sound server carry its pid under a property of
// their own, so that a later run can tell a device of a run that died (to be replaced)
// from one of a run still going or one the user made (to be left alone).
namespace tolvane::audio {

// The module that made the named sink; -1 when there is no such sink.
int64_t SinkOwner(PulseServer& server, const std::string& name);
inline bool HasSink(PulseServer& server, const std::string& name) {
  return SinkOwner(server, name) != -1;
}

// Whether the mark `key` in a device's properties names a process that no longer runs.
// A device without the mark, or with one that is not a pid, is nobody's to replace.
bool MarkedByADeadProcess(const std::map<std::string, std::string>& properties,
                          const char* key);

}  // namespace tolvane::audio

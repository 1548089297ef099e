#include "platform/audio/device_marks.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

namespace tolvane::audio {

int64_t SinkOwner(PulseServer& server, const std::string& name) {
  for (const SinkInfo& sink : server.ListSinks()) {
    if (sink.name == name) return sink.ownerModule;
  }
  return -1;
}

bool MarkedByADeadProcess(const std::map<std::string, std::string>& properties,
                          const char* key) {
  const auto it = properties.find(key);
  if (it == properties.end()) return false;
  char* end = nullptr;
  const long pid = std::strtol(it->second.c_str(), &end, 10);
  if (pid <= 0 || *end != '\0') return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace tolvane::audio

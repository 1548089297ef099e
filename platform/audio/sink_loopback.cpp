#include "platform/audio/sink_loopback.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/audio/device_marks.h"
#include "platform/audio/own_sink_format.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

constexpr const char* kModule = "module-loopback";

// The maker mark of a module's arguments, "" when it has none.
std::string MakerOf(const ModuleInfo& module) {
  if (module.name != kModule) return "";
  const std::string key = std::string(SinkLoopback::kMakerMark) + "=";
  const size_t at = module.argument.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  size_t to = from;
  while (to < module.argument.size() && module.argument[to] >= '0' && module.argument[to] <= '9') {
    ++to;
  }
  return module.argument.substr(from, to - from);
}

std::optional<ModuleInfo> FindModule(PulseServer& server, int64_t index) {
  if (index < 0) return std::nullopt;
  const auto modules = server.ListModules();
  if (!modules) return std::nullopt;
  for (const ModuleInfo& module : *modules) {
    if (module.index == static_cast<uint32_t>(index)) return module;
  }
  return std::nullopt;
}

}  // namespace

int64_t SinkLoopback::Load(PulseServer& server, const std::string& fromSink,
                           const std::string& toSink) {
  if (!IsPlainSinkName(fromSink) || !IsPlainSinkName(toSink) || fromSink == toSink) return -1;
  const std::string mark = std::string(kMakerMark) + "=" + std::to_string(getpid());
  const int64_t module = server.LoadModule(
      kModule, "source=" + fromSink + ".monitor sink=" + toSink +
                   " latency_msec=" + std::to_string(kLatencyMs) +
                   OwnSinkFormat::ForLoopback(server, fromSink) +
                   " source_dont_move=true sink_dont_move=true"
                   " sink_input_properties='media.name=" + fromSink + " " + mark + "'" +
                   " source_output_properties='media.name=" + fromSink + " " + mark + "'");
  if (module < 0) Trace("audio: cannot play %s on %s\n", fromSink.c_str(), toSink.c_str());
  return module;
}

bool SinkLoopback::IsLoaded(PulseServer& server, int64_t module) {
  const auto found = FindModule(server, module);
  return found && MakerOf(*found) == std::to_string(getpid());
}

std::string SinkLoopback::Target(PulseServer& server, int64_t module) {
  const auto found = FindModule(server, module);
  if (!found || MakerOf(*found) != std::to_string(getpid())) return "";
  const std::string key = " sink=";
  const size_t at = found->argument.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return found->argument.substr(from, found->argument.find(' ', from) - from);
}

bool SinkLoopback::Unload(PulseServer& server, int64_t module) {
  if (!IsLoaded(server, module)) return false;
  return server.UnloadModule(static_cast<uint32_t>(module));
}

std::optional<std::vector<int64_t>> SinkLoopback::Own(PulseServer& server) {
  const auto modules = server.ListModules();
  if (!modules) return std::nullopt;
  const std::string self = std::to_string(getpid());
  std::vector<int64_t> own;
  for (const ModuleInfo& module : *modules) {
    if (MakerOf(module) == self) own.push_back(module.index);
  }
  return own;
}

bool SinkLoopback::RemoveLeftovers(PulseServer& server) {
  const auto modules = server.ListModules();
  if (!modules) return false;
  bool removed = false;
  for (const ModuleInfo& module : *modules) {
    const std::string maker = MakerOf(module);
    if (maker.empty() || !MarkedByADeadProcess({{kMakerMark, maker}}, kMakerMark)) continue;
    Trace("audio: removing a loopback left by an earlier run\n");
    removed = server.UnloadModule(module.index) || removed;
  }
  return removed;
}

}  // namespace tolvane::audio

#include "platform/audio/pipewire_default_metadata.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

constexpr const char* kMetadataName = "default";
constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";
constexpr const char* kJsonType = "Spa:String:JSON";

// One exchange with the daemon, all of it on the calling thread's own loop.
struct Exchange {
  pw_registry* registry = nullptr;
  pw_proxy* metadata = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook metadataListener{};
  std::string configured;  // the configured sink's value as the metadata holds it
  bool haveInfo = false;
  uint32_t cookie = 0;
  int pendingSync = -1;
  bool synced = false;
  bool failed = false;
};

void OnCoreInfo(void* data, const pw_core_info* info) {
  auto* x = static_cast<Exchange*>(data);
  x->haveInfo = true;
  x->cookie = info->cookie;
}

void OnCoreDone(void* data, uint32_t id, int seq) {
  auto* x = static_cast<Exchange*>(data);
  if (id == PW_ID_CORE && seq == x->pendingSync) x->synced = true;
}

void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
  Trace("audio: PipeWire refused (object %u: %s, %s)\n", id, spa_strerror(res),
        message ? message : "");
  static_cast<Exchange*>(data)->failed = true;
}

int OnProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
  auto* x = static_cast<Exchange*>(data);
  if (subject == PW_ID_CORE && key != nullptr && std::strcmp(key, kConfiguredSinkKey) == 0) {
    x->configured = value != nullptr ? value : "";
  }
  return 0;
}

pw_metadata_events MetadataEvents() {
  pw_metadata_events events{};
  events.version = PW_VERSION_METADATA_EVENTS;
  events.property = OnProperty;
  return events;
}

void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
              const spa_dict* props) {
  auto* x = static_cast<Exchange*>(data);
  if (x->metadata || !props || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
  const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
  if (!name || std::strcmp(name, kMetadataName) != 0) return;
  x->metadata = static_cast<pw_proxy*>(
      pw_registry_bind(x->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  // The metadata tells every property it holds once bound: listened to from the start.
  static const pw_metadata_events metadataEvents = MetadataEvents();
  if (x->metadata) {
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(x->metadata), &x->metadataListener,
                             &metadataEvents, x);
  }
}

pw_core_events CoreEvents() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.info = OnCoreInfo;
  events.done = OnCoreDone;
  events.error = OnCoreError;
  return events;
}

pw_registry_events RegistryEvents() {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = OnGlobal;
  return events;
}

// Until the daemon has handled everything sent so far; false on an error or at `deadline`.
bool RoundTrip(pw_loop* loop, pw_core* core, Exchange& x,
               std::chrono::steady_clock::time_point deadline) {
  x.synced = false;
  x.pendingSync = pw_core_sync(core, PW_ID_CORE, 0);
  while (!x.synced && !x.failed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pw_loop_iterate(loop, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return false;
    }
  }
  return x.synced && !x.failed;
}

std::string JsonName(const std::string& sink) {
  std::string json = "{ \"name\": \"";
  for (char c : sink) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\" }";
}

// The sink's name in a metadata value ({ "name": "speakers" }); empty when it has none.
std::string NameIn(const std::string& json) {
  const size_t key = json.find("\"name\"");
  const size_t open = key == std::string::npos ? key : json.find('"', json.find(':', key));
  if (open == std::string::npos) return "";
  std::string name;
  for (size_t i = open + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    name += json[i];
  }
  return name;
}

// What is done with the metadata once it is bound and has told its properties; true when
// it was done.
using MetadataAction = std::function<bool(pw_loop*, pw_core*, Exchange&,
                                          std::chrono::steady_clock::time_point)>;

// The exchange itself, once connected: `act` on the metadata of the daemon behind `cookie`.
bool RunExchange(pw_loop* loop, pw_core* core, uint32_t cookie, const MetadataAction& act,
                 std::chrono::steady_clock::time_point deadline) {
  Exchange x;
  static const pw_core_events coreEvents = CoreEvents();
  static const pw_registry_events registryEvents = RegistryEvents();
  pw_core_add_listener(core, &x.coreListener, &coreEvents, &x);
  x.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  bool done = false;
  if (x.registry) {
    pw_registry_add_listener(x.registry, &x.registryListener, &registryEvents, &x);
    // The daemon's globals and its info come before the answer to the first round trip,
    // the bound metadata's properties before the answer to the second.
    if (!RoundTrip(loop, core, x, deadline) ||
        (x.metadata != nullptr && !RoundTrip(loop, core, x, deadline))) {
      Trace("audio: PipeWire did not answer\n");
    } else if (!x.haveInfo || x.cookie != cookie) {
      Trace("audio: the PipeWire reached is not the sound server's\n");
    } else if (!x.metadata) {
      Trace("audio: PipeWire keeps no default metadata\n");
    } else {
      done = act(loop, core, x, deadline);
    }
    if (x.metadata) {
      spa_hook_remove(&x.metadataListener);
      pw_proxy_destroy(x.metadata);
    }
    spa_hook_remove(&x.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(x.registry));
  }
  spa_hook_remove(&x.coreListener);
  return done;
}

// Connects to the PipeWire daemon behind `server` (pipewire-pulse) and runs `act` on its
// "default" metadata, all within the time any answer of the sound server gets.
bool WithDefaultMetadata(PulseServer& server, const MetadataAction& act) {
  const auto identity = server.Identity();
  if (!identity || identity->name.find("on PipeWire") == std::string::npos) return false;
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  const auto deadline = std::chrono::steady_clock::now() + PulseServer::kAnswerLimit;
  pw_loop* loop = pw_loop_new(nullptr);
  if (!loop) return false;
  bool done = false;
  pw_context* context = pw_context_new(loop, nullptr, 0);
  if (context) {
    pw_loop_enter(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core) {
      done = RunExchange(loop, core, identity->cookie, act, deadline);
      pw_core_disconnect(core);
    } else {
      Trace("audio: no PipeWire daemon to reach\n");
    }
    pw_loop_leave(loop);
    pw_context_destroy(context);
  }
  pw_loop_destroy(loop);
  return done;
}

}  // namespace

bool PipeWireDefaultMetadata::NameConfiguredSink(PulseServer& server, const std::string& sink) {
  const bool named = WithDefaultMetadata(
      server, [&](pw_loop* loop, pw_core* core, Exchange& x,
                  std::chrono::steady_clock::time_point deadline) {
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(x.metadata), PW_ID_CORE,
                                 kConfiguredSinkKey, kJsonType, JsonName(sink).c_str());
        return RoundTrip(loop, core, x, deadline);
      });
  if (named) Trace("audio: %s is PipeWire's configured default again\n", sink.c_str());
  return named;
}

std::optional<std::string> PipeWireDefaultMetadata::ConfiguredSink(PulseServer& server) {
  std::string configured;
  const bool read = WithDefaultMetadata(
      server, [&](pw_loop*, pw_core*, Exchange& x, std::chrono::steady_clock::time_point) {
        configured = NameIn(x.configured);
        return true;
      });
  if (!read) return std::nullopt;
  return configured;
}

}  // namespace tolvane::audio

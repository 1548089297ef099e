#include "platform/audio/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <mutex>

#include "platform/audio/own_default_sets.h"
#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

// Every thread that needs the server tries it on its own, several times a second while it
// is away: its absence is said once, and its return once.
std::atomic<bool> g_absenceTold{false};

void TellAbsent(const char* what, int error) {
  if (!g_absenceTold.exchange(true)) Trace("audio: %s (%s)", what, pa_strerror(error));
}

void TellPresent() {
  if (g_absenceTold.exchange(false)) Trace("audio: the sound server answers again");
}

// State shared by one synchronous request and its callback (mainloop lock held by both).
template <typename T>
struct Request {
  pa_threaded_mainloop* mainloop;
  T result{};
  const std::vector<std::string>* keys = nullptr;
};

void SignalOnState(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* r = static_cast<Request<bool>*>(userdata);
  r->result = success != 0;
  pa_threaded_mainloop_signal(r->mainloop, 0);
}

void OnIndex(pa_context*, uint32_t index, void* userdata) {
  auto* r = static_cast<Request<int64_t>*>(userdata);
  r->result = index == PA_INVALID_INDEX ? -1 : static_cast<int64_t>(index);
  pa_threaded_mainloop_signal(r->mainloop, 0);
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* r = static_cast<Request<std::string>*>(userdata);
  if (info && info->default_sink_name) r->result = info->default_sink_name;
  pa_threaded_mainloop_signal(r->mainloop, 0);
}

void OnServerIdentity(pa_context*, const pa_server_info* info, void* userdata) {
  auto* r = static_cast<Request<ServerIdentity>*>(userdata);
  if (info) r->result = ServerIdentity{info->server_name ? info->server_name : "", info->cookie};
  pa_threaded_mainloop_signal(r->mainloop, 0);
}

void CopyProperties(const pa_proplist* from, const std::vector<std::string>* keys,
                    std::map<std::string, std::string>* to) {
  if (!keys || !from) return;
  for (const auto& key : *keys) {
    const char* value = pa_proplist_gets(from, key.c_str());
    if (value) (*to)[key] = value;
  }
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* r = static_cast<Request<std::vector<SinkInfo>>*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(r->mainloop, 0);
    return;
  }
  SinkInfo s;
  s.index = info->index;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : "";
  s.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
  s.rate = info->sample_spec.rate;
  s.channels = info->sample_spec.channels;
  if (const char* format = pa_sample_format_to_string(info->sample_spec.format)) {
    s.sampleFormat = format;
  }
  s.mute = info->mute != 0;
  s.available = !info->active_port || info->active_port->available != PA_PORT_AVAILABLE_NO;
  s.ownerModule = info->owner_module;
  s.latencyUs = info->latency;
  s.configuredLatencyUs = info->configured_latency;
  CopyProperties(info->proplist, r->keys, &s.properties);
  r->result.push_back(std::move(s));
}

void OnSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* r = static_cast<Request<std::vector<SinkInputInfo>>*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(r->mainloop, 0);
    return;
  }
  r->result.push_back(SinkInputInfo{info->index, info->sink, info->name ? info->name : ""});
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* r = static_cast<Request<std::vector<SourceInfo>>*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(r->mainloop, 0);
    return;
  }
  SourceInfo s{info->index, info->name ? info->name : "", info->owner_module, {}};
  CopyProperties(info->proplist, r->keys, &s.properties);
  r->result.push_back(std::move(s));
}

void OnSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol,
                        void* userdata) {
  auto* r = static_cast<Request<std::vector<SourceOutputInfo>>*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(r->mainloop, 0);
    return;
  }
  r->result.push_back(SourceOutputInfo{info->index, info->source});
}

void OnModuleInfo(pa_context*, const pa_module_info* info, int eol, void* userdata) {
  auto* r = static_cast<Request<std::vector<ModuleInfo>>*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(r->mainloop, 0);
    return;
  }
  r->result.push_back(
      ModuleInfo{info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
}

struct Deadline {
  pa_threaded_mainloop* mainloop;
  bool passed = false;
};

// A request ran out of time and the server has answered nothing since. One server serves
// every connection of the process, so a new connection need not wait as long to find out.
std::atomic<bool> g_serverHung{false};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->passed = true;
  pa_threaded_mainloop_signal(d->mainloop, 0);
}

// Every change wakes the waiters; server and sink changes also go to the watcher.
void OnChange(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
  auto* changes = static_cast<ServerChangeLog*>(userdata);
  ++changes->count;
  pa_threaded_mainloop_signal(changes->mainloop, 0);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (!changes->handler) return;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) changes->handler(ServerChange::kServer, index);
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) changes->handler(ServerChange::kSink, index);
}

}  // namespace

MainloopLock::MainloopLock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
MainloopLock::~MainloopLock() { pa_threaded_mainloop_unlock(m_); }

PulseServer::PulseServer() = default;

PulseServer::~PulseServer() { Disconnect(); }

bool PulseServer::Connect(const char* clientName) {
  if (mainloop_) return Connected();
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName);
  if (!context_) {
    Disconnect();
    return false;
  }
  pa_context_set_state_callback(context_, SignalOnState, mainloop_);
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    Disconnect();
    return false;
  }
  MainloopLock lock(mainloop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    TellAbsent("no sound server", pa_context_errno(context_));
    return false;
  }
  if (!AwaitAnswer([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
    TellAbsent("sound server connection failed", pa_context_errno(context_));
    return false;
  }
  TellPresent();
  return Subscribe();
}

bool PulseServer::Connected() const {
  if (!mainloop_ || !context_) return false;
  MainloopLock lock(mainloop_);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseServer::Disconnect() {
  if (mainloop_ && context_) {
    {
      MainloopLock lock(mainloop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      changes_.handler = nullptr;
      pa_context_disconnect(context_);
    }
  }
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) pa_context_unref(context_);
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
  context_ = nullptr;
  mainloop_ = nullptr;
  onPipeWire_.reset();
}

bool PulseServer::AwaitAnswer(const std::function<bool()>& answered) {
  const std::chrono::microseconds limit = g_serverHung ? kHungAnswerLimit : kAnswerLimit;
  Deadline d{mainloop_};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()), OnDeadline, &d);
  bool done = false;
  for (;;) {
    done = answered();
    if (done || d.passed || !timer || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(mainloop_);
  }
  if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
  if (done) {
    if (g_serverHung.exchange(false)) Trace("audio: the sound server answers again");
  } else if (d.passed) {
    // Said once a hang: every thread asks again each second while it lasts.
    if (!g_serverHung.exchange(true)) {
      Trace("audio: the sound server did not answer within %lld ms; it is taken for hung",
            static_cast<long long>(limit.count() / 1000));
    }
    pa_context_disconnect(context_);
  }
  return done;
}

bool PulseServer::Await(pa_operation* op) {
  if (!op) return false;
  const bool answered =
      AwaitAnswer([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (!answered) pa_operation_cancel(op);
  const bool done = answered && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

std::vector<SinkInfo> PulseServer::ListSinks(const std::vector<std::string>& propertyKeys) {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::vector<SinkInfo>> r{mainloop_};
  r.keys = &propertyKeys;
  if (!Await(pa_context_get_sink_info_list(context_, OnSinkInfo, &r))) return {};
  return r.result;
}

std::vector<SinkInputInfo> PulseServer::ListSinkInputs() {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::vector<SinkInputInfo>> r{mainloop_};
  if (!Await(pa_context_get_sink_input_info_list(context_, OnSinkInputInfo, &r))) return {};
  return r.result;
}

std::vector<SourceInfo> PulseServer::ListSources(const std::vector<std::string>& propertyKeys) {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::vector<SourceInfo>> r{mainloop_};
  r.keys = &propertyKeys;
  if (!Await(pa_context_get_source_info_list(context_, OnSourceInfo, &r))) return {};
  return r.result;
}

std::optional<std::vector<SourceOutputInfo>> PulseServer::ListSourceOutputs() {
  if (!mainloop_) return std::nullopt;
  MainloopLock lock(mainloop_);
  Request<std::vector<SourceOutputInfo>> r{mainloop_};
  if (!Await(pa_context_get_source_output_info_list(context_, OnSourceOutputInfo, &r))) {
    return std::nullopt;
  }
  return r.result;
}

std::optional<std::vector<ModuleInfo>> PulseServer::ListModules() {
  if (!mainloop_) return std::nullopt;
  MainloopLock lock(mainloop_);
  Request<std::vector<ModuleInfo>> r{mainloop_};
  if (!Await(pa_context_get_module_info_list(context_, OnModuleInfo, &r))) return std::nullopt;
  return r.result;
}

std::string PulseServer::DefaultSinkName() {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::string> r{mainloop_};
  if (!Await(pa_context_get_server_info(context_, OnServerInfo, &r))) return {};
  return r.result;
}

std::string PulseServer::CurrentDefaultSinkName() {
  PulseServer fresh;
  if (!fresh.Connect("Tolvane default check")) return {};
  return fresh.DefaultSinkName();
}

bool PulseServer::MayMissDefaultChanges() { return OnPipeWire().value_or(false); }

std::optional<bool> PulseServer::OnPipeWire() {
  if (!onPipeWire_) {
    const auto identity = Identity();
    if (!identity) return std::nullopt;  // asked again on the next call
    onPipeWire_ = identity->name.find("on PipeWire") != std::string::npos;
  }
  return onPipeWire_;
}

std::string PulseServer::UpToDateDefaultSinkName() {
  return MayMissDefaultChanges() ? CurrentDefaultSinkName() : DefaultSinkName();
}

std::optional<ServerIdentity> PulseServer::Identity() {
  if (!mainloop_) return std::nullopt;
  MainloopLock lock(mainloop_);
  Request<ServerIdentity> r{mainloop_};
  if (!Await(pa_context_get_server_info(context_, OnServerIdentity, &r))) return std::nullopt;
  return r.result;
}

bool PulseServer::SetDefaultSink(const std::string& name) {
  if (!mainloop_) return false;
  // Answered however it ends: a server that stopped answering may still make the change.
  struct Ticket {
    uint64_t number;
    ~Ticket() { OwnDefaultSets::Answered(number); }
  } ticket{OwnDefaultSets::Asked(name)};
  // Asked again when the default has not come within its share of the time: the server
  // may still be settling an earlier client's choice.
  constexpr int kTries = 3;
  for (int i = 0; i < kTries; ++i) {
    {
      MainloopLock lock(mainloop_);
      Request<bool> r{mainloop_};
      if (!Await(pa_context_set_default_sink(context_, name.c_str(), OnSuccess, &r)) ||
          !r.result) {
        return false;
      }
    }
    const auto begun = std::chrono::steady_clock::now();
    bool made = WaitUntil([&] { return DefaultSinkName() == name; }, kSettleLimit / kTries);
    // The change may have been made but not told to this connection (see
    // CurrentDefaultSinkName); asking again would not tell it either, as the value does
    // not change again.
    if (!made && CurrentDefaultSinkName() == name) {
      Trace("audio: this connection missed the change of the default to %s", name.c_str());
      made = true;
    }
    if (made) {
      // The program's earlier sets are over: the default is this one now.
      OwnDefaultSets::Answered(ticket.number);
      OwnDefaultSets::Seen(name, begun, std::chrono::steady_clock::now());
      return true;
    }
  }
  Trace("audio: the server did not make %s its default", name.c_str());
  return false;
}

bool PulseServer::SetSinkMute(const std::string& name, bool mute) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  Request<bool> r{mainloop_};
  return Await(pa_context_set_sink_mute_by_name(context_, name.c_str(), mute ? 1 : 0,
                                                OnSuccess, &r)) &&
         r.result;
}

bool PulseServer::SuspendSink(const std::string& name, bool suspend) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  Request<bool> r{mainloop_};
  return Await(pa_context_suspend_sink_by_name(context_, name.c_str(), suspend ? 1 : 0,
                                               OnSuccess, &r)) &&
         r.result;
}

bool PulseServer::MoveSinkInput(uint32_t index, const std::string& sinkName) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  Request<bool> r{mainloop_};
  return Await(pa_context_move_sink_input_by_name(context_, index, sinkName.c_str(), OnSuccess,
                                                  &r)) &&
         r.result;
}

int64_t PulseServer::LoadModule(const std::string& name, const std::string& arguments) {
  if (!mainloop_) return -1;
  MainloopLock lock(mainloop_);
  Request<int64_t> r{mainloop_, -1};
  if (!Await(pa_context_load_module(context_, name.c_str(), arguments.c_str(), OnIndex, &r))) {
    return -1;
  }
  return r.result;
}

bool PulseServer::UnloadModule(uint32_t index) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  Request<bool> r{mainloop_};
  return Await(pa_context_unload_module(context_, index, OnSuccess, &r)) && r.result;
}

bool PulseServer::Watch(ServerChangeHandler handler) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  changes_.handler = std::move(handler);
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

// Mainloop lock held (Connect).
bool PulseServer::Subscribe() {
  changes_.mainloop = mainloop_;
  pa_context_set_subscribe_callback(context_, OnChange, &changes_);
  Request<bool> r{mainloop_};
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
      PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
      PA_SUBSCRIPTION_MASK_MODULE);
  return Await(pa_context_subscribe(context_, mask, OnSuccess, &r)) && r.result;
}

void PulseServer::AwaitChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return;
  Deadline d{mainloop_};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), OnDeadline, &d);
  if (!timer) return;
  while (changes_.count == seen && !d.passed &&
         PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
    pa_threaded_mainloop_wait(mainloop_);
  }
  pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
}

bool PulseServer::WaitUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds limit) {
  if (!mainloop_) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uint64_t seen = 0;
    {
      MainloopLock lock(mainloop_);
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      seen = changes_.count;
    }
    // Checked after noting the count: a change from here on wakes the wait below.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MainloopLock lock(mainloop_);
    AwaitChange(seen, deadline);
  }
}

}  // namespace tolvane::audio

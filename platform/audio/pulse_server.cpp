#include "platform/audio/pulse_server.h"

#include <pulse/pulseaudio.h>

#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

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
  s.mute = info->mute != 0;
  s.ownerModule = info->owner_module;
  if (r->keys && info->proplist) {
    for (const auto& key : *r->keys) {
      const char* value = pa_proplist_gets(info->proplist, key.c_str());
      if (value) s.properties[key] = value;
    }
  }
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
  r->result.push_back(SourceInfo{info->index, info->name ? info->name : "", info->owner_module});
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

void OnSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                    void* userdata) {
  auto* handler = static_cast<ServerChangeHandler*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (!*handler) return;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) (*handler)(ServerChange::kServer, index);
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) (*handler)(ServerChange::kSink, index);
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
    Trace("audio: no sound server (%s)\n", pa_strerror(pa_context_errno(context_)));
    return false;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      Trace("audio: sound server connection failed (%s)\n",
            pa_strerror(pa_context_errno(context_)));
      return false;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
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
      pa_context_disconnect(context_);
    }
  }
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) pa_context_unref(context_);
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
  context_ = nullptr;
  mainloop_ = nullptr;
}

bool PulseServer::Await(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_operation_cancel(op);
      break;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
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

std::vector<SourceInfo> PulseServer::ListSources() {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::vector<SourceInfo>> r{mainloop_};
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

std::string PulseServer::DefaultSinkName() {
  if (!mainloop_) return {};
  MainloopLock lock(mainloop_);
  Request<std::string> r{mainloop_};
  if (!Await(pa_context_get_server_info(context_, OnServerInfo, &r))) return {};
  return r.result;
}

bool PulseServer::SetDefaultSink(const std::string& name) {
  if (!mainloop_) return false;
  MainloopLock lock(mainloop_);
  Request<bool> r{mainloop_};
  return Await(pa_context_set_default_sink(context_, name.c_str(), OnSuccess, &r)) && r.result;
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
  handler_ = std::move(handler);
  pa_context_set_subscribe_callback(context_, OnSubscription, &handler_);
  Request<bool> r{mainloop_};
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                        PA_SUBSCRIPTION_MASK_SINK);
  return Await(pa_context_subscribe(context_, mask, OnSuccess, &r)) && r.result;
}

}  // namespace tolvane::audio

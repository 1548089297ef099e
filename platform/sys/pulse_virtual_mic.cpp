#include "platform/sys/pulse_virtual_mic.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <string>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr uint32_t kNone = PA_INVALID_INDEX;
// Playback buffer the server keeps for the feed: short, as it is a live microphone.
constexpr int kPlaybackBufferMs = 100;

}  // namespace

// One blocking connection to the sound server for queries and module loads. Each call runs
// the main loop until its answer arrived or the connection failed.
class PulseVirtualMic::Control {
 public:
  Control() : loop_(pa_mainloop_new()) {}
  ~Control() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  bool Connect() {
    if (!loop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tolvane BYOM microphone");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return false;
    }
  }

  bool Healthy() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Index of the source or sink with this name; kNone when there is none.
  uint32_t SourceIndex(const std::string& name) {
    Lookup lookup;
    Run(pa_context_get_source_info_by_name(context_, name.c_str(), &OnSource, &lookup), lookup);
    return lookup.index;
  }
  uint32_t SinkIndex(const std::string& name) {
    Lookup lookup;
    Run(pa_context_get_sink_info_by_name(context_, name.c_str(), &OnSink, &lookup), lookup);
    return lookup.index;
  }

  // Recording streams attached to the source; -1 when the server did not answer.
  int RecordersOf(uint32_t source) {
    Count count;
    count.source = source;
    if (!Run(pa_context_get_source_output_info_list(context_, &OnOutput, &count), count)) {
      return -1;
    }
    return count.n;
  }

  uint32_t LoadModule(const char* module, const std::string& args) {
    Lookup lookup;
    Run(pa_context_load_module(context_, module, args.c_str(), &OnIndex, &lookup), lookup);
    return lookup.index;
  }

  void UnloadModule(uint32_t index) {
    Lookup done;
    Run(pa_context_unload_module(context_, index, &OnSuccess, &done), done);
  }

 private:
  struct Reply {
    bool done = false;
  };
  struct Lookup : Reply {
    uint32_t index = kNone;
  };
  struct Count : Reply {
    uint32_t source = kNone;
    int n = 0;
  };

  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (info) lookup->index = info->index;
    if (eol) lookup->done = true;
  }
  static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (info) lookup->index = info->index;
    if (eol) lookup->done = true;
  }
  static void OnOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* count = static_cast<Count*>(data);
    if (info && info->source == count->source) ++count->n;
    if (eol) count->done = true;
  }
  static void OnIndex(pa_context*, uint32_t index, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    lookup->index = index;
    lookup->done = true;
  }
  static void OnSuccess(pa_context*, int, void* data) { static_cast<Reply*>(data)->done = true; }

  // Runs the loop until the reply is complete; false when the connection broke first.
  bool Run(pa_operation* op, Reply& reply) {
    if (!op) return false;
    while (!reply.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    }
    pa_operation_unref(op);
    return reply.done;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

PulseVirtualMic::PulseVirtualMic(Names names)
    : names_(std::move(names)), loadedSink_(kNone), loadedSource_(kNone) {}

PulseVirtualMic::~PulseVirtualMic() { Close(); }

bool PulseVirtualMic::Open() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (control_ && control_->Healthy()) return true;
  control_.reset();
  auto control = std::make_unique<Control>();
  if (!control->Connect()) return false;
  if (control->SourceIndex(names_.source) == kNone) {
    if (control->SinkIndex(names_.feedSink) == kNone) {
      loadedSink_ = control->LoadModule(
          "module-null-sink", "sink_name=" + names_.feedSink + " rate=48000 channels=2" +
                                  " sink_properties=device.description=" +
                                  names_.feedDescription);
    }
    loadedSource_ = control->LoadModule(
        "module-remap-source", "master=" + names_.feedSink + ".monitor source_name=" +
                                   names_.source + " source_properties=device.description=" +
                                   names_.sourceDescription);
    if (control->SourceIndex(names_.source) == kNone) {
      Trace("microphone: the BYOM source could not be made\n");
      if (loadedSource_ != kNone) control->UnloadModule(loadedSource_);
      if (loadedSink_ != kNone) control->UnloadModule(loadedSink_);
      loadedSink_ = loadedSource_ = kNone;
      return false;
    }
  }
  control_ = std::move(control);
  return true;
}

bool PulseVirtualMic::IsOpen() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return control_ != nullptr;
}

bool PulseVirtualMic::IsInUse() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!control_ || !control_->Healthy()) return false;
  uint32_t source = control_->SourceIndex(names_.source);
  return source != kNone && control_->RecordersOf(source) > 0;
}

bool PulseVirtualMic::Write(const int16_t* samples, size_t bytes, int sampleRate, int channels) {
  if (!samples || bytes == 0 || !IsOpen()) return false;
  std::lock_guard<std::mutex> lock(playMutex_);
  if (!playback_ || sampleRate != playRate_ || channels != playChannels_) {
    ClosePlayback();
    if (!OpenPlayback(sampleRate, channels)) return false;
  }
  int error = 0;
  if (pa_simple_write(playback_, samples, bytes, &error) < 0) {
    Trace("microphone: write failed: %s\n", pa_strerror(error));
    ClosePlayback();  // the next block reconnects
    return false;
  }
  return true;
}

bool PulseVirtualMic::OpenPlayback(int sampleRate, int channels) {
  if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX)) return false;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(sampleRate);
  spec.channels = static_cast<uint8_t>(channels);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackBufferMs * 1000, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  playback_ = pa_simple_new(nullptr, "Tolvane", PA_STREAM_PLAYBACK, names_.feedSink.c_str(),
                            "BYOM microphone", &spec, nullptr, &attr, &error);
  if (!playback_) {
    Trace("microphone: cannot play into %s: %s\n", names_.feedSink.c_str(), pa_strerror(error));
    return false;
  }
  playRate_ = sampleRate;
  playChannels_ = channels;
  return true;
}

void PulseVirtualMic::ClosePlayback() {
  if (playback_) pa_simple_free(playback_);
  playback_ = nullptr;
  playRate_ = playChannels_ = 0;
}

void PulseVirtualMic::Close() {
  {
    std::lock_guard<std::mutex> lock(playMutex_);
    ClosePlayback();
  }
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (control_ && control_->Healthy()) {
    if (loadedSource_ != kNone) control_->UnloadModule(loadedSource_);
    if (loadedSink_ != kNone) control_->UnloadModule(loadedSink_);
  }
  loadedSink_ = loadedSource_ = kNone;
  control_.reset();
}

std::unique_ptr<VirtualMic> CreateSystemVirtualMic() {
  return std::make_unique<PulseVirtualMic>(PulseVirtualMic::Names{});
}

}  // namespace tolvane

#include "platform/sys/pulse_virtual_mic.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// Playback buffer the server keeps for the feed: short, as it is a live microphone.
constexpr int kPlaybackBufferMs = 100;

bool HasSource(audio::PulseServer& server, const std::string& name, uint32_t* index = nullptr) {
  for (const auto& source : server.ListSources()) {
    if (source.name == name) {
      if (index) *index = source.index;
      return true;
    }
  }
  return false;
}

bool HasSink(audio::PulseServer& server, const std::string& name) {
  for (const auto& sink : server.ListSinks()) {
    if (sink.name == name) return true;
  }
  return false;
}

// The module that made the named device, or -1 when there is no such device.
int64_t SourceOwner(audio::PulseServer& server, const std::string& name) {
  for (const auto& source : server.ListSources()) {
    if (source.name == name) return source.ownerModule;
  }
  return -1;
}

int64_t SinkOwner(audio::PulseServer& server, const std::string& name) {
  for (const auto& sink : server.ListSinks()) {
    if (sink.name == name) return sink.ownerModule;
  }
  return -1;
}

}  // namespace

PulseVirtualMic::PulseVirtualMic(Names names) : names_(std::move(names)) {}

PulseVirtualMic::~PulseVirtualMic() { Close(); }

bool PulseVirtualMic::Open() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (control_ && control_->Connected()) return true;
  control_.reset();
  auto control = std::make_unique<audio::PulseServer>();
  if (!control->Connect("Tolvane BYOM microphone")) return false;
  if (!HasSource(*control, names_.source)) {
    if (!HasSink(*control, names_.feedSink)) {
      loadedSink_ = control->LoadModule(
          "module-null-sink", "sink_name=" + names_.feedSink + " rate=48000 channels=2" +
                                  " sink_properties=device.description=" +
                                  names_.feedDescription);
    }
    loadedSource_ = control->LoadModule(
        "module-remap-source", "master=" + names_.feedSink + ".monitor source_name=" +
                                   names_.source + " source_properties=device.description=" +
                                   names_.sourceDescription);
    if (!HasSource(*control, names_.source)) {
      Trace("microphone: the BYOM source could not be made\n");
      UnloadOwnModules(*control);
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
  uint32_t source = 0;
  if (!control_ || !HasSource(*control_, names_.source, &source)) return false;
  const auto outputs = control_->ListSourceOutputs();
  if (!outputs) return false;
  for (const auto& output : *outputs) {
    if (output.source == source) return true;
  }
  return false;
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
  if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX)) {
    return false;
  }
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
  if (control_) UnloadOwnModules(*control_);
  control_.reset();
}

// Module numbers outlive our connection but not the server: after a restart they may
// name anybody's modules. A module counts as ours only while it still owns the device
// it was loaded to make.
void PulseVirtualMic::UnloadOwnModules(audio::PulseServer& server) {
  if (loadedSource_ >= 0 && SourceOwner(server, names_.source) == loadedSource_) {
    server.UnloadModule(static_cast<uint32_t>(loadedSource_));
  }
  if (loadedSink_ >= 0 && SinkOwner(server, names_.feedSink) == loadedSink_) {
    server.UnloadModule(static_cast<uint32_t>(loadedSink_));
  }
  loadedSink_ = loadedSource_ = -1;
}

std::unique_ptr<VirtualMic> CreateSystemVirtualMic() {
  return std::make_unique<PulseVirtualMic>(PulseVirtualMic::Names{});
}

}  // namespace tolvane

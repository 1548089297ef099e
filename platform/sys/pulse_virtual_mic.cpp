#include "platform/sys/pulse_virtual_mic.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/audio/device_marks.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

bool HasSource(audio::PulseServer& server, const std::string& name, uint32_t* index = nullptr) {
  for (const auto& source : server.ListSources()) {
    if (source.name == name) {
      if (index) *index = source.index;
      return true;
    }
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

constexpr uint32_t kNoModule = 0xFFFFFFFFu;

}  // namespace

PulseVirtualMic::PulseVirtualMic(Names names)
    : names_(std::move(names)), playback_(CreatePulsePcmOut("BYOM microphone", names_.feedSink)) {}

PulseVirtualMic::~PulseVirtualMic() { Close(); }

bool PulseVirtualMic::Open() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!OpenLocked()) return false;
  wanted_ = true;
  return true;
}

bool PulseVirtualMic::Recover() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!wanted_) return false;
  if (control_ && control_->Connected()) return true;
  if (control_) Trace("microphone: the sound server went away; making the microphone again\n");
  return OpenLocked();
}

bool PulseVirtualMic::OpenLocked() {
  if (control_ && control_->Connected()) return true;
  // A lost connection means a lost server: what it loaded went with it, and its module
  // numbers name somebody else's modules now.
  control_.reset();
  loadedSink_ = loadedSource_ = -1;
  auto control = std::make_unique<audio::PulseServer>();
  if (!control->Connect("Tolvane BYOM microphone")) return false;
  RemoveLeftovers(*control);
  if (!MakeDevices(*control)) return false;
  control_ = std::move(control);
  return true;
}

// Devices carrying the id of a process that is gone were left by a crash: they are taken
// away, so that this handle makes them anew and unloads them on Close.
void PulseVirtualMic::RemoveLeftovers(audio::PulseServer& server) {
  const std::vector<std::string> keys{kMakerProperty};
  bool removed = false;
  for (const auto& source : server.ListSources(keys)) {
    if (source.name == names_.source && audio::MarkedByADeadProcess(source.properties, kMakerProperty) &&
        source.ownerModule != kNoModule) {
      removed = server.UnloadModule(source.ownerModule) || removed;
    }
  }
  for (const auto& sink : server.ListSinks(keys)) {
    if (sink.name == names_.feedSink && audio::MarkedByADeadProcess(sink.properties, kMakerProperty) &&
        sink.ownerModule != kNoModule) {
      removed = server.UnloadModule(sink.ownerModule) || removed;
    }
  }
  if (!removed) return;
  Trace("microphone: removed devices left by an earlier run\n");
  server.WaitUntil([&] {
    return !HasSource(server, names_.source) && !audio::HasSink(server, names_.feedSink);
  });
}

bool PulseVirtualMic::MakeDevices(audio::PulseServer& server) {
  if (HasSource(server, names_.source)) return true;
  const std::string mark = std::string(" ") + kMakerProperty + "=" + std::to_string(getpid());
  if (!audio::HasSink(server, names_.feedSink)) {
    loadedSink_ = server.LoadModule(
        "module-null-sink", "sink_name=" + names_.feedSink + " rate=48000 channels=2" +
                                " sink_properties='device.description=" +
                                names_.feedDescription + mark + "'");
    // PipeWire adds the device a moment after its answer; the remap needs it there.
    server.WaitUntil([&] { return audio::HasSink(server, names_.feedSink); });
  }
  loadedSource_ = server.LoadModule(
      "module-remap-source", "master=" + names_.feedSink + ".monitor source_name=" +
                                 names_.source + " source_properties='device.description=" +
                                 names_.sourceDescription + mark + "'");
  if (!server.WaitUntil([&] { return HasSource(server, names_.source); })) {
    Trace("microphone: the BYOM source could not be made\n");
    UnloadOwnModules(server);
    return false;
  }
  return true;
}

bool PulseVirtualMic::IsOpen() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return control_ && control_->Connected();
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
  if (!playback_->IsOpen() || sampleRate != playRate_ || channels != playChannels_) {
    playback_->Close();
    if (!OpenPlayback(sampleRate, channels)) return false;
  }
  if (!playback_->Write(samples, bytes)) {
    Trace("microphone: write failed\n");
    playback_->Close();  // the next block reconnects
    return false;
  }
  return true;
}

bool PulseVirtualMic::OpenPlayback(int sampleRate, int channels) {
  playRate_ = playChannels_ = 0;
  if (!playback_->Open(sampleRate, channels)) {
    Trace("microphone: cannot play into %s\n", names_.feedSink.c_str());
    return false;
  }
  playRate_ = sampleRate;
  playChannels_ = channels;
  return true;
}

void PulseVirtualMic::Interrupt() { playback_->Interrupt(); }

void PulseVirtualMic::Close() {
  {
    std::lock_guard<std::mutex> lock(playMutex_);
    playback_->Close();
    playRate_ = playChannels_ = 0;
  }
  std::lock_guard<std::mutex> lock(controlMutex_);
  wanted_ = false;
  if (control_) UnloadOwnModules(*control_);
  control_.reset();
}

// Module numbers outlive our connection but not the server: after a restart they may
// name anybody's modules. A module counts as ours only while it still owns the device
// it was loaded to make.
// Returns once the devices it unloaded are gone (later on PipeWire than the answer).
void PulseVirtualMic::UnloadOwnModules(audio::PulseServer& server) {
  const bool source = loadedSource_ >= 0 && SourceOwner(server, names_.source) == loadedSource_ &&
                      server.UnloadModule(static_cast<uint32_t>(loadedSource_));
  const bool sink = loadedSink_ >= 0 && audio::SinkOwner(server, names_.feedSink) == loadedSink_ &&
                    server.UnloadModule(static_cast<uint32_t>(loadedSink_));
  const bool ours = loadedSink_ >= 0 || loadedSource_ >= 0;
  loadedSink_ = loadedSource_ = -1;
  if (ours && !server.Connected()) {
    Trace("microphone: the sound server did not answer; the BYOM microphone stays until the "
          "next start\n");
  }
  if (!source && !sink) return;
  server.WaitUntil([&] {
    return (!source || !HasSource(server, names_.source)) &&
           (!sink || !audio::HasSink(server, names_.feedSink));
  });
}

std::unique_ptr<VirtualMic> CreateSystemVirtualMic() {
  return std::make_unique<PulseVirtualMic>(PulseVirtualMic::Names{});
}

}  // namespace tolvane

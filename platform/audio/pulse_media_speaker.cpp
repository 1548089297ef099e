#include "platform/audio/pulse_media_speaker.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/audio/device_marks.h"
#include "platform/audio/own_sink_format.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

constexpr uint32_t kNoModule = 0xFFFFFFFFu;

}  // namespace

bool PulseMediaSpeaker::LeftByADeadRun(const SinkInfo& sink) {
  return MarkedByADeadProcess(sink.properties, kMakerProperty);
}

PulseMediaSpeaker::PulseMediaSpeaker() : PulseMediaSpeaker(Names{}) {}

PulseMediaSpeaker::PulseMediaSpeaker(Names names, std::chrono::milliseconds keepPeriod)
    : names_(std::move(names)), keepPeriod_(keepPeriod) {}

PulseMediaSpeaker::~PulseMediaSpeaker() { Close(); }

bool PulseMediaSpeaker::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool made = MakeLocked();
  wanted_ = true;
  // Without a keeper the sink stands until the server goes; the next Open tries again.
  if (!keeper_.joinable()) StartThread(keeper_, [this] { Keep(); }, "byom speaker keeper");
  return made;
}

bool PulseMediaSpeaker::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_ && control_->Connected();
}

bool PulseMediaSpeaker::MakeLocked() {
  if (control_ && control_->Connected() && HasSink(*control_, names_.sink)) return true;
  // A lost connection may mean a restarted server, whose sinks are new, or one that hung
  // and still holds our sink: which one, the sinks of a new connection tell.
  if (control_ && !control_->Connected()) unsure_ = true;
  control_.reset();
  auto control = std::make_unique<PulseServer>();
  if (!control->Connect("Tolvane BYOM speaker")) return false;
  RemoveLeftovers(*control);
  if (!AdoptOwnModule(*control)) return false;
  if (loaded_ < 0 && !HasSink(*control, names_.sink)) {
    const std::string mark =
        std::string(" ") + kMakerProperty + "=" + std::to_string(getpid());
    loaded_ = control->LoadModule("module-null-sink",
                                  "sink_name=" + names_.sink + " rate=48000 channels=2" +
                                      OwnSinkFormat::ForSink(*control) +
                                      " sink_properties='device.description=" +
                                      names_.description + mark + "'");
    // PipeWire adds the sink a moment after its answer.
    if (loaded_ < 0 || !control->WaitUntil([&] { return HasSink(*control, names_.sink); })) {
      Trace("byom speaker: the %s sink could not be made", names_.description.c_str());
      UnloadOwnModule(*control);
      // A server that let the load go unanswered may make the sink still.
      if (!control->Connected()) unsure_ = true;
      return false;
    }
    Trace("byom speaker: made %s", names_.description.c_str());
  }
  control_ = std::move(control);
  return true;
}

// A sink carrying the id of a process that is gone was left by a crash: it is taken away,
// so that this object makes it anew and takes it away at its end.
void PulseMediaSpeaker::RemoveLeftovers(PulseServer& server) {
  bool removed = false;
  for (const SinkInfo& sink : server.ListSinks({kMakerProperty})) {
    if (sink.name == names_.sink && sink.ownerModule != kNoModule &&
        MarkedByADeadProcess(sink.properties, kMakerProperty)) {
      removed = server.UnloadModule(sink.ownerModule) || removed;
    }
  }
  if (!removed) return;
  Trace("byom speaker: removed the sink left by an earlier run");
  server.WaitUntil([&] { return !HasSink(server, names_.sink); });
}

// The module of the sink marked with our pid is ours, whatever an earlier connection was
// told (it may have dropped before the answer came); false when the server did not answer.
bool PulseMediaSpeaker::AdoptOwnModule(PulseServer& server) {
  const std::string self = std::to_string(getpid());
  const std::vector<SinkInfo> sinks = server.ListSinks({kMakerProperty});
  if (!server.Connected()) return false;
  loaded_ = -1;
  unsure_ = false;
  for (const SinkInfo& sink : sinks) {
    const auto maker = sink.properties.find(kMakerProperty);
    if (sink.name == names_.sink && sink.ownerModule != kNoModule &&
        maker != sink.properties.end() && maker->second == self) {
      loaded_ = sink.ownerModule;
    }
  }
  return true;
}

// Module numbers outlive a connection but not the server: the module counts as ours only
// while it still owns the sink it was loaded to make. Its number is forgotten only once a
// live connection shows it gone: a server that hung still holds it.
void PulseMediaSpeaker::UnloadOwnModule(PulseServer& server) {
  const int64_t module = loaded_;
  if (module < 0) return;
  if (SinkOwner(server, names_.sink) == module &&
      server.UnloadModule(static_cast<uint32_t>(module))) {
    loaded_ = -1;
    server.WaitUntil([&] { return !HasSink(server, names_.sink); });
    return;
  }
  if (server.Connected()) {
    loaded_ = -1;
    return;
  }
  Trace("byom speaker: the sound server did not answer; %s stays for now",
        names_.description.c_str());
}

void PulseMediaSpeaker::Keep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (wanted_) {
    wake_.wait_for(lock, keepPeriod_);
    if (!wanted_) break;
    if (control_ && control_->Connected()) continue;
    if (control_) Trace("byom speaker: the sound server went away; making the sink again");
    MakeLocked();
  }
}

void PulseMediaSpeaker::Close() {
  std::thread keeper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = false;
    keeper = std::move(keeper_);
    wake_.notify_all();
  }
  if (keeper.joinable()) keeper.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection that dropped may leave our sink behind on a server that hung.
  if (unsure_ || (control_ && !control_->Connected())) {
    auto control = std::make_unique<PulseServer>();
    control_ = control->Connect("Tolvane BYOM speaker") && AdoptOwnModule(*control)
                   ? std::move(control)
                   : nullptr;
  }
  if (control_) UnloadOwnModule(*control_);
  control_.reset();
}

}  // namespace tolvane::audio

#include "engine/byom/byom_speaker_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/byom/fallback_speaker.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/loopback_camera.h"
#include "platform/sys/private_records.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kClientName = "Tolvane speaker set-up";

// The state file holds one line: the sink to give the default back to.
bool WriteState(const std::string& path, const std::string& sink) {
  if (WritePrivateRecord(path, sink + '\n')) return true;
  Trace("byom set-up: no private folder for the speaker record");
  return false;
}

std::string ReadState(const std::string& path) {
  const std::string text = ReadPrivateRecord(path);
  return text.substr(0, text.find('\n'));
}

// The sinks that are devices: one left by a run that died is replaced when the program
// makes its own, so it is never taken.
std::vector<audio::SinkInfo> LiveSinks(audio::PulseServer& server) {
  std::vector<audio::SinkInfo> sinks = server.ListSinks({audio::PulseMediaSpeaker::kMakerProperty});
  std::erase_if(sinks, [](const audio::SinkInfo& s) {
    return audio::PulseMediaSpeaker::LeftByADeadRun(s);
  });
  return sinks;
}

}  // namespace

ByomSpeakerSetup::ByomSpeakerSetup(Hooks hooks)
    : hooks_(std::move(hooks)),
      stateFile_(hooks_.stateFile.empty() ? DefaultStateFile() : hooks_.stateFile) {}

ByomSpeakerSetup::~ByomSpeakerSetup() { Close(); }

std::string ByomSpeakerSetup::DefaultStateFile() {
  return PrivateRecordPath("tolvane-speaker", "speaker");
}

std::string ByomSpeakerSetup::FindMediaSink(const std::vector<audio::SinkInfo>& sinks) {
  std::string found;
  uint32_t foundIndex = 0;
  for (const audio::SinkInfo& sink : sinks) {
    if (sink.description.find(kMediaName) == std::string::npos) continue;
    if (found.empty() || sink.index >= foundIndex) {
      found = sink.name;
      foundIndex = sink.index;
    }
  }
  return found;
}

std::unique_ptr<audio::PulseServer> ByomSpeakerSetup::Connect() const {
  if (hooks_.connect) return hooks_.connect();
  auto server = std::make_unique<audio::PulseServer>();
  if (!server->Connect(kClientName)) return nullptr;
  return server;
}

void ByomSpeakerSetup::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || closed_) return;
  if (StartThread(thread_, [this] { SetupThread(); }, "byom speaker set-up")) return;
  // Nothing was set up, and no one waits for it.
  std::lock_guard<std::mutex> done(doneMutex_);
  done_ = true;
  doneCv_.notify_all();
}

void ByomSpeakerSetup::TellChosen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (switched_ && !closed_ && hooks_.chosen) {
    hooks_.chosen(SpeakerChoice{mediaSink_, savedSink_});
  }
}

void ByomSpeakerSetup::SetupThread() {
  const bool switched = TakeMediaSpeaker();
  const bool made = ProbeDevice(hooks_.probeAudio, hooks_.reinstallAudio, "audio");
  // The program makes the speaker itself, at once: it is there to be taken now.
  if (made && !switched) TakeMediaSpeaker();
  TellChosen();
  ProbeDevice(hooks_.probeCamera, hooks_.reinstallCamera, "camera");
  std::lock_guard<std::mutex> lock(doneMutex_);
  done_ = true;
  doneCv_.notify_all();
}

bool ByomSpeakerSetup::TakeMediaSpeaker() {
  auto server = Connect();
  if (!server) {
    Trace("byom set-up: no sound server, the default speaker stays");
    return false;
  }
  const std::string saved = server->DefaultSinkName();
  const std::string media = FindMediaSink(LiveSinks(*server));
  // On record before the switch: a crash right after it is still repaired.
  const bool recorded = !saved.empty() && !media.empty() && media != saved &&
                        audio::IsPlainSinkName(saved) && WriteState(stateFile_, saved);
  std::lock_guard<std::mutex> lock(mutex_);
  savedSink_ = saved;
  mediaSink_ = media;
  if (!recorded || stop_) {
    if (recorded) unlink(stateFile_.c_str());
    return switched_;
  }
  // A server that stopped answering may still make the switch: it counts as made, so the
  // close gives the user's speaker back, or the record has the next start do it.
  if (server->SetDefaultSink(media) || !server->Connected()) {
    switched_ = true;
  } else {
    unlink(stateFile_.c_str());
  }
  return switched_;
}

bool ByomSpeakerSetup::WaitUntilDone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(doneMutex_);
  return doneCv_.wait_until(lock, deadline, [this] { return done_; });
}

bool ByomSpeakerSetup::ProbeDevice(const std::function<ByomDeviceProbe()>& probe,
                                   const std::function<void()>& reinstall, const char* what) {
  if (!probe) return false;
  bool reinstalled = false;
  for (int i = 0; i < kProbeTries && !stop_; ++i) {
    const ByomDeviceProbe result = probe();
    if (result == ByomDeviceProbe::kPresent) return reinstalled;
    if (result == ByomDeviceProbe::kError) {
      // There but busy or refused: reinstalling would take it from its user.
      Trace("byom set-up: the %s device is there but cannot be opened", what);
      return false;
    }
    if (!reinstalled && reinstall) {
      Trace("byom set-up: the %s device is missing, reinstalling its driver", what);
      reinstall();
    }
    reinstalled = true;
  }
  return false;
}

bool ByomSpeakerSetup::SetDefault(const std::string& sink) {
  if (sink.empty()) return false;
  auto server = Connect();
  return server && server->SetDefaultSink(sink);
}

// The server refuses a default that names no sink: with the user's speaker unplugged,
// "BYOM-Media" would stay the default with nothing playing it. The record keeps the
// user's speaker all the same.
bool ByomSpeakerSetup::GiveBackUserSpeaker() {
  if (savedSink_.empty()) return false;
  auto server = Connect();
  if (!server) return false;
  const std::string speaker = FallbackSpeaker::Choose(
      server->ListSinks(FallbackSpeaker::PropertyKeys()), savedSink_, mediaSink_);
  if (!speaker.empty() && speaker != savedSink_) {
    Trace("byom set-up: %s is missing; %s is the default instead", savedSink_.c_str(),
          speaker.c_str());
  }
  return server->SetDefaultSink(speaker.empty() ? savedSink_ : speaker);
}

void ByomSpeakerSetup::Close() {
  stop_ = true;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Told after the thread ended: no switch it tells can come after this one.
  if (hooks_.chosen) hooks_.chosen(SpeakerChoice{});
  if (!switched_) return;
  switched_ = false;
  if (GiveBackUserSpeaker()) {
    unlink(stateFile_.c_str());
  } else {
    Trace("byom set-up: %s could not be made the default again; the next start does it",
          savedSink_.c_str());
  }
}

void ByomSpeakerSetup::RestoreUserSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (switched_ && !GiveBackUserSpeaker()) {
    Trace("byom set-up: %s could not be made the default", savedSink_.c_str());
  }
}

void ByomSpeakerSetup::UseMediaSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (switched_ && !SetDefault(mediaSink_)) {
    Trace("byom set-up: %s could not be made the default", mediaSink_.c_str());
  }
}

bool ByomSpeakerSetup::RepairAfterCrash(audio::PulseServer& server, const std::string& stateFile) {
  const std::string saved = ReadState(stateFile);
  if (saved.empty()) return false;
  const std::vector<audio::SinkInfo> sinks = server.ListSinks();
  const std::string current = server.DefaultSinkName();
  // A server that does not answer is asked again at the next start.
  if (!server.Connected()) return false;
  unlink(stateFile.c_str());
  // Only while the default still sits on the speaker we moved it to: a user who chose
  // another default since keeps it.
  const std::string media = FindMediaSink(sinks);
  if (media.empty() || current != media) return false;
  for (const audio::SinkInfo& sink : sinks) {
    if (sink.name == saved) return server.SetDefaultSink(saved);
  }
  return false;
}

bool ByomSpeakerSetup::RepairAfterCrash(const std::string& stateFile) {
  if (stateFile.empty() || access(stateFile.c_str(), F_OK) != 0) return false;
  audio::PulseServer server;
  if (!server.Connect(kClientName)) return false;
  return RepairAfterCrash(server, stateFile);
}

ByomDeviceProbe ByomSpeakerSetup::ProbeMediaSinkDevice() {
  audio::PulseServer server;
  if (!server.Connect(kClientName)) return ByomDeviceProbe::kError;
  return FindMediaSink(LiveSinks(server)).empty() ? ByomDeviceProbe::kMissing
                                                    : ByomDeviceProbe::kPresent;
}

ByomDeviceProbe ByomSpeakerSetup::ProbeCameraDevice() {
  return ProbeCameraDeviceIn(LoopbackCamera::Places{});
}

ByomDeviceProbe ByomSpeakerSetup::ProbeCameraDeviceIn(const LoopbackCamera::Places& places) {
  const std::string node = FindVideoNodePath(places.classDir, places.devDir, kByomCameraCardName);
  if (node.empty()) return ByomDeviceProbe::kMissing;
  const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ByomDeviceProbe::kMissing : ByomDeviceProbe::kError;
  close(fd);
  return ByomDeviceProbe::kPresent;
}

}  // namespace tolvane

#include "engine/byom/byom_speaker_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "engine/byom/default_change_judge.h"
#include "engine/byom/fallback_speaker.h"
#include "platform/audio/pipewire_default_metadata.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/loopback_camera.h"
#include "platform/sys/private_records.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kClientName = "Tolvane speaker set-up";

// The state file: a line with the user's speaker, to give the default back to, and while
// that speaker was missing at a close, a line with the sink the close made the default in
// its place.
struct SpeakerRecord {
  std::string speaker;
  std::string standIn;
};

bool WriteState(const std::string& path, const SpeakerRecord& record) {
  const std::string text =
      record.speaker + '\n' + (record.standIn.empty() ? "" : record.standIn + '\n');
  if (WritePrivateRecord(path, text)) return true;
  Trace("byom set-up: no private folder for the speaker record");
  return false;
}

SpeakerRecord ReadState(const std::string& path) {
  const std::string text = ReadPrivateRecord(path);
  const size_t end = text.find('\n');
  SpeakerRecord record{text.substr(0, end), ""};
  if (end != std::string::npos) {
    record.standIn = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  }
  return record;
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

// The user's speaker is missing and `record.standIn` the default in its place: both on
// record, and PipeWire told that the speaker is still the user's choice (a default set
// through the PulseAudio protocol names the stand-in as the choice there).
void KeepMissing(audio::PulseServer& server, const std::string& stateFile,
                 const SpeakerRecord& record) {
  WriteState(stateFile, record);
  audio::PipeWireDefaultMetadata::NameConfiguredSink(server, record.speaker);
}

// Whether the default `current` is one the user chose after the run that left `record`.
bool ChosenSince(audio::PulseServer& server, const std::vector<audio::SinkInfo>& sinks,
                 const std::string& current, const SpeakerRecord& record,
                 const std::string& media) {
  // Only read where it could tell: the default is someone else's.
  const bool telling = !current.empty() && current != record.speaker &&
                       !DefaultChangeJudge::IsOwnName(current, sinks, media);
  const auto configured =
      telling ? audio::PipeWireDefaultMetadata::ConfiguredSink(server) : std::nullopt;
  return DefaultChangeJudge::ChosenSince(current, record.speaker, record.standIn, sinks, media,
                                         configured);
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
  TellChosenLocked();
}

void ByomSpeakerSetup::TellChosenLocked() {
  if (switched_ && !closed_ && hooks_.chosen) {
    hooks_.chosen(SpeakerChoice{mediaSink_, savedSink_, userDefault_});
  }
}

void ByomSpeakerSetup::SetupThread() {
  bool answered = SetUpSpeaker();
  ProbeDevice(hooks_.probeCamera, hooks_.reinstallCamera,
              "the camera device is missing, reinstalling its driver");
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    done_ = true;
    doneCv_.notify_all();
  }
  // Started before the sound server (a session that starts the program with the
  // desktop): once it answers, the speaker is set up as at a start.
  if (!answered) Trace("byom set-up: no sound server yet; the speaker waits for it");
  while (!answered && PauseUnlessClosed(kServerLookPeriod)) {
    if (!Connect()) continue;
    if (hooks_.serverAnswered) hooks_.serverAnswered();
    answered = SetUpSpeaker();
  }
}

bool ByomSpeakerSetup::SetUpSpeaker() {
  bool answered = false;
  const bool switched = TakeMediaSpeaker(&answered);
  const bool made =
      ProbeDevice(hooks_.probeAudio, hooks_.reinstallAudio, "BYOM-Media is missing; making it");
  // The program makes the speaker itself, at once: it is there to be taken now.
  if (made && !switched) TakeMediaSpeaker(&answered);
  TellChosen();
  return answered;
}

bool ByomSpeakerSetup::PauseUnlessClosed(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(doneMutex_);
  return !stopCv_.wait_for(lock, pause, [this] { return stop_.load(); });
}

bool ByomSpeakerSetup::TakeMediaSpeaker(bool* answered) {
  auto server = Connect();
  if (!server) return false;
  *answered = true;
  const std::string current = server->DefaultSinkName();
  const std::string media = FindMediaSink(LiveSinks(*server));
  // A speaker that was missing at an earlier close is still the user's while the sink put
  // in its place is the default.
  const SpeakerRecord kept = ReadState(stateFile_);
  const bool stillMissing = !kept.standIn.empty() && kept.standIn == current;
  const std::string saved = stillMissing ? kept.speaker : current;
  // On record before the switch: a crash right after it is still repaired.
  const bool recorded = !saved.empty() && !media.empty() && media != saved &&
                        audio::IsPlainSinkName(saved) && WriteState(stateFile_, {saved, ""});
  // No switch after all: the record is as it was.
  const auto unrecord = [&] {
    if (stillMissing) {
      WriteState(stateFile_, kept);
    } else {
      unlink(stateFile_.c_str());
    }
  };
  std::lock_guard<std::mutex> lock(mutex_);
  savedSink_ = saved;
  mediaSink_ = media;
  if (!recorded || stop_) {
    if (recorded) unrecord();
    return switched_;
  }
  // A server that stopped answering may still make the switch: it counts as made, so the
  // close gives the user's speaker back, or the record has the next start do it.
  if (server->SetDefaultSink(media) || !server->Connected()) {
    switched_ = true;
  } else {
    unrecord();
  }
  return switched_;
}

bool ByomSpeakerSetup::WaitUntilDone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(doneMutex_);
  return doneCv_.wait_until(lock, deadline, [this] { return done_; });
}

bool ByomSpeakerSetup::ProbeDevice(const std::function<ByomDeviceProbe()>& probe,
                                   const std::function<void()>& reinstall,
                                   const char* missing) {
  if (!probe) return false;
  bool reinstalled = false;
  for (int i = 0; i < kProbeTries && !stop_; ++i) {
    const ByomDeviceProbe result = probe();
    if (result == ByomDeviceProbe::kPresent) return reinstalled;
    if (result == ByomDeviceProbe::kError) {
      // There but busy or refused: reinstalling would take it from its user.
      Trace("byom set-up: a device is there but cannot be opened (%s)", missing);
      return false;
    }
    if (!reinstalled && reinstall) {
      Trace("byom set-up: %s", missing);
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
std::string ByomSpeakerSetup::GiveBackUserSpeaker(audio::PulseServer& server) {
  if (savedSink_.empty()) return "";
  const std::string speaker = FallbackSpeaker::Choose(
      server.ListSinks(FallbackSpeaker::PropertyKeys()), savedSink_, mediaSink_);
  if (!speaker.empty() && speaker != savedSink_) {
    Trace("byom set-up: %s is missing; %s is the default instead", savedSink_.c_str(),
          speaker.c_str());
  }
  const std::string given = speaker.empty() ? savedSink_ : speaker;
  return server.SetDefaultSink(given) ? given : "";
}

// Without the switch the server would still hold the missing speaker as the user's choice
// and make it the default again on its return. PipeWire is told so; as PulseAudio refuses
// a default that is not there, the record also stays, and the next start that finds the
// speaker gives it back.
void ByomSpeakerSetup::KeepMissingSpeaker(audio::PulseServer& server,
                                          const std::string& standIn) {
  KeepMissing(server, stateFile_, {savedSink_, standIn});
}

void ByomSpeakerSetup::Close() {
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    stop_ = true;
    stopCv_.notify_all();
  }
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
  auto server = Connect();
  const std::string given = server ? GiveBackUserSpeaker(*server) : "";
  if (given.empty()) {
    Trace("byom set-up: %s could not be made the default again; the next start does it",
          savedSink_.c_str());
  } else if (given == savedSink_) {
    unlink(stateFile_.c_str());
  } else {
    KeepMissingSpeaker(*server, given);
  }
}

void ByomSpeakerSetup::RestoreUserSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!switched_) return;
  auto server = Connect();
  if (!server || GiveBackUserSpeaker(*server).empty()) {
    Trace("byom set-up: %s could not be made the default", savedSink_.c_str());
  }
}

void ByomSpeakerSetup::UseMediaSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!switched_) return;
  if (!SetDefault(mediaSink_)) {
    Trace("byom set-up: %s could not be made the default", mediaSink_.c_str());
  }
  if (std::exchange(userDefault_, false)) TellChosenLocked();
}

void ByomSpeakerSetup::UserPicked(const std::string& sink, bool mediaStays) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) PickedLocked(sink, mediaStays);
}

bool ByomSpeakerSetup::HoldsUserPick(const std::string& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  return switched_ && !closed_ && userDefault_ && sink == savedSink_;
}

void ByomSpeakerSetup::PickedLocked(const std::string& sink, bool mediaStays) {
  if (!switched_ || !audio::IsPlainSinkName(sink)) return;
  // "BYOM-Media" chosen again: the program's default, the user's speaker as it was.
  if (sink == mediaSink_) {
    if (std::exchange(userDefault_, false)) TellChosenLocked();
    return;
  }
  if (sink == savedSink_ && userDefault_ == !mediaStays) return;
  Trace("byom set-up: the user chose %s; it is their speaker from now on", sink.c_str());
  savedSink_ = sink;
  userDefault_ = !mediaStays;
  WriteState(stateFile_, {sink, ""});
  TellChosenLocked();
}

bool ByomSpeakerSetup::RepairAfterCrash(audio::PulseServer& server, const std::string& stateFile,
                                        const std::string& castSink) {
  SpeakerRecord record = ReadState(stateFile);
  if (record.speaker.empty()) record.speaker = castSink;
  if (record.speaker.empty()) return false;
  const std::vector<audio::SinkInfo> sinks = server.ListSinks(FallbackSpeaker::PropertyKeys());
  const std::string current = server.DefaultSinkName();
  // A server that does not answer is asked again at the next start.
  if (!server.Connected()) return false;
  const std::string media = FindMediaSink(sinks);
  // A cast that began on "BYOM-Media" without a record of the switch gives nothing back.
  if (DefaultChangeJudge::IsOwnName(record.speaker, sinks, media) ||
      ChosenSince(server, sinks, current, record, media)) {
    unlink(stateFile.c_str());
    return false;
  }
  const std::string speaker = FallbackSpeaker::Choose(sinks, record.speaker, media);
  if (speaker == record.speaker) {
    unlink(stateFile.c_str());
    return current != speaker && server.SetDefaultSink(speaker);
  }
  // Still missing: it stays the user's speaker, and a default of the program's is the sink
  // the server would fall back to meanwhile.
  if (speaker.empty()) return false;
  const bool ours = current.empty() || DefaultChangeJudge::IsOwnName(current, sinks, media);
  if (ours && !server.SetDefaultSink(speaker)) return false;
  KeepMissing(server, stateFile, {record.speaker, ours ? speaker : current});
  return ours;
}

bool ByomSpeakerSetup::RepairAfterCrash(const std::string& stateFile, const std::string& castSink) {
  if (stateFile.empty()) return false;
  if (castSink.empty() && access(stateFile.c_str(), F_OK) != 0) return false;
  audio::PulseServer server;
  if (!server.Connect(kClientName)) return false;
  return RepairAfterCrash(server, stateFile, castSink);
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

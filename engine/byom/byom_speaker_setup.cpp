#include "engine/byom/byom_speaker_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/loopback_camera.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kClientName = "Tolvane speaker set-up";

// The record's folder must be the user's alone: nobody else may plant a link there that
// redirects the write. Missing folders are made private.
bool PrivateFolder(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') return false;
  for (size_t cut = dir.find('/', 1); ; cut = dir.find('/', cut + 1)) {
    const std::string part = dir.substr(0, cut);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) break;
  }
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The state file holds one line: the sink to give the default back to. Written beside it
// and renamed over it, never through a link.
bool WriteState(const std::string& path, const std::string& sink) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !PrivateFolder(path.substr(0, slash))) {
    Trace("byom set-up: no private folder for the speaker record");
    return false;
  }
  const std::string temp = path + ".new";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) {
    fd = open(temp.c_str(), kFlags, 0600);  // left by a run that died while writing
  }
  if (fd < 0) return false;
  const std::string line = sink + '\n';
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string ReadState(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return "";
  const std::string text(buf, static_cast<size_t>(n));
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
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir == '/') return std::string(dir) + "/tolvane-speaker";
  // Never a shared folder such as /tmp, where another user can take the name first.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/tolvane/speaker";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.local/state/tolvane/speaker";
  return "";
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
  thread_ = std::thread(&ByomSpeakerSetup::SetupThread, this);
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
  if (recorded && !stop_ && server->SetDefaultSink(media)) {
    switched_ = true;
  } else if (recorded) {
    unlink(stateFile_.c_str());
  }
  return switched_;
}

void ByomSpeakerSetup::WaitUntilDone() {
  std::unique_lock<std::mutex> lock(doneMutex_);
  doneCv_.wait(lock, [this] { return done_; });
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
  if (!switched_) return;
  switched_ = false;
  if (SetDefault(savedSink_)) unlink(stateFile_.c_str());
}

void ByomSpeakerSetup::RestoreUserSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (switched_) SetDefault(savedSink_);
}

void ByomSpeakerSetup::UseMediaSpeaker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (switched_) SetDefault(mediaSink_);
}

bool ByomSpeakerSetup::RepairAfterCrash(audio::PulseServer& server, const std::string& stateFile) {
  const std::string saved = ReadState(stateFile);
  if (saved.empty()) return false;
  unlink(stateFile.c_str());
  // Only while the default still sits on the speaker we moved it to: a user who chose
  // another default since keeps it.
  const std::string media = FindMediaSink(server.ListSinks());
  if (media.empty() || server.DefaultSinkName() != media) return false;
  for (const audio::SinkInfo& sink : server.ListSinks()) {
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

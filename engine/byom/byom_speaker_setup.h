#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/byom/media_speaker_playback.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/loopback_camera.h"

namespace tolvane {

// What a probe of one BYOM device found. Only a device that does not exist is worth a
// driver reinstall; a busy or refused one is there and must be left alone.
enum class ByomDeviceProbe { kPresent, kMissing, kError };

// The main window's BYOM set-up: in the background it remembers the user's default
// speaker, makes the "BYOM-Media" speaker the default and probes the BYOM audio and
// camera devices, reinstalling a driver whose device is missing. The user's speaker comes
// back when the viewer's sound goes on and when the window closes (while it is unplugged,
// the sink the server would fall back to). The switch is told to
// Hooks::chosen (MediaSpeakerPlayback plays "BYOM-Media" on the user's speaker).
//
// The default switch is written down in a small file in a folder of the user's own before
// it is made, so that a run that died with "BYOM-Media" as the default is repaired at the
// next start (RepairAfterCrash), and so is one whose close found the sound server hung.
// A user's speaker missing at the close stays on record until a start finds it again.
// Without such a folder no switch is made. A speaker the user makes the default while the
// program runs is their speaker from then on, in memory and on record.
class ByomSpeakerSetup {
 public:
  static constexpr const char* kMediaName = "BYOM-Media";
  static constexpr int kProbeTries = 7;
  // How often a sound server that did not answer at the start is tried again.
  static constexpr std::chrono::milliseconds kServerLookPeriod{1000};

  struct Hooks {
    // The sound server; null: PulseAudio (or pipewire-pulse) of this session.
    std::function<std::unique_ptr<audio::PulseServer>()> connect;
    std::function<ByomDeviceProbe()> probeAudio;
    std::function<ByomDeviceProbe()> probeCamera;
    // Remove-and-install of one driver; asked at most once per device. The audio device
    // is the program's own and is there when the call returns; the camera's installation
    // may wait for the administrator's password, so it is only requested here.
    std::function<void()> reinstallAudio;
    std::function<void()> reinstallCamera;
    // Where the switch is written down; empty: DefaultStateFile().
    std::string stateFile;
    // Told the speakers of the switch once it is made (on the set-up thread, with the
    // set-up's lock held: it may only note them), and none by Close before it gives the
    // user's speaker back.
    std::function<void(const SpeakerChoice&)> chosen;
    // Told on the set-up thread when a sound server answers at last, after a start that
    // found none, before the switch (the program's start-up repair waited for it).
    std::function<void()> serverAnswered;
  };

  explicit ByomSpeakerSetup(Hooks hooks);
  ~ByomSpeakerSetup();  // Close()
  ByomSpeakerSetup(const ByomSpeakerSetup&) = delete;
  ByomSpeakerSetup& operator=(const ByomSpeakerSetup&) = delete;

  // Starts the set-up thread (once).
  void Start();
  // Waits until the set-up thread has made the switch (or found it cannot yet: no sound
  // server, for which it goes on waiting) and probed the devices; false when `deadline`
  // came first.
  bool WaitUntilDone(std::chrono::steady_clock::time_point deadline);
  // The closing handshake: ends the set-up thread, waits for it and gives the user's
  // default speaker back when it was switched. Idempotent.
  void Close();
  // The viewer's sound went on: the user's speaker again (the switch is kept on record).
  void RestoreUserSpeaker();
  // The viewer's sound went off: "BYOM-Media" again.
  void UseMediaSpeaker();
  // The user made `sink`, a sink of theirs, the default while the program runs: it is the
  // user's speaker from now on (what "BYOM-Media" plays on, what the close and a start
  // after a crash give back), and it stays the default unless `mediaStays` (a cast that
  // carries "BYOM-Media" to the panel took the default back to it); "BYOM-Media" itself:
  // the program's default again. Any thread.
  void UserPicked(const std::string& sink, bool mediaStays = false);
  // Whether `sink` is a speaker the user made the default while the program runs, and
  // holds it. Any thread.
  bool HoldsUserPick(const std::string& sink);

  // The user's speaker on record is made the default again, unless the user chose another
  // one since the run that left the record: a default switch left by a run that died (or
  // that ended while the server was away, which took the switch with it), a speaker missing
  // at the last close once it is there. True when the default was changed. While the
  // speaker is still missing, the record stays (the default, where it is the program's, is
  // the fallback). `castSink`: with no record of its own, the sink a cast that the server
  // lost would have given the sound back to (the user's speaker unless it is ours).
  static bool RepairAfterCrash(audio::PulseServer& server, const std::string& stateFile,
                               const std::string& castSink = {});
  // The same at start-up: connects to the sound server only when there is something to
  // repair.
  static bool RepairAfterCrash(const std::string& stateFile = DefaultStateFile(),
                               const std::string& castSink = {});
  // $XDG_RUNTIME_DIR/tolvane-speaker, else "tolvane/speaker" in $XDG_STATE_HOME or
  // ~/.local/state; empty without any of them.
  static std::string DefaultStateFile();
  // The sink whose description contains "BYOM-Media" (case-sensitive), the last one in
  // index order when there are several; empty when there is none.
  static std::string FindMediaSink(const std::vector<audio::SinkInfo>& sinks);

  // The default probes of this system.
  static ByomDeviceProbe ProbeMediaSinkDevice();
  static ByomDeviceProbe ProbeCameraDevice();
  // The same under another video4linux class folder and device folder.
  static ByomDeviceProbe ProbeCameraDeviceIn(const LoopbackCamera::Places& places);

 private:
  void SetupThread();
  // The switch and the audio probe; false when no sound server answered.
  bool SetUpSpeaker();
  // False when Close came first.
  bool PauseUnlessClosed(std::chrono::milliseconds pause);
  // Remembers the user's default and makes "BYOM-Media" the default; true when switched.
  // `answered` is set when a sound server answered.
  bool TakeMediaSpeaker(bool* answered);
  // True when the device was missing, its driver installed, and then found. `missing`:
  // what is traced when it is missing.
  bool ProbeDevice(const std::function<ByomDeviceProbe()>& probe,
                   const std::function<void()>& reinstall, const char* missing);
  void PickedLocked(const std::string& sink, bool mediaStays);  // mutex_ held
  std::unique_ptr<audio::PulseServer> Connect() const;
  bool SetDefault(const std::string& sink);
  // The user's speaker as the default, or the fallback while it is missing; mutex_ held.
  // The sink made the default, empty when none was.
  std::string GiveBackUserSpeaker(audio::PulseServer& server);
  // The close found the user's speaker missing and gave the default to `standIn`: the
  // speaker stays the user's choice for its return; mutex_ held.
  void KeepMissingSpeaker(audio::PulseServer& server, const std::string& standIn);
  void TellChosen();
  void TellChosenLocked();  // mutex_ held

  const Hooks hooks_;
  const std::string stateFile_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  std::condition_variable stopCv_;  // wakes a pause for the sound server at Close
  bool done_ = false;

  std::mutex mutex_;  // the fields below
  std::string savedSink_;
  std::string mediaSink_;
  bool userDefault_ = false;  // the user made savedSink_ the default since the switch
  bool switched_ = false;
  bool closed_ = false;
};

}  // namespace tolvane

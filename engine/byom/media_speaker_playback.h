#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/byom/default_watch.h"
#include "platform/audio/pulse_server.h"

namespace tolvane {

// The speakers of the BYOM set-up's switch. Empty: none (the user's speaker is the default
// again for good).
struct SpeakerChoice {
  std::string mediaSink;  // "BYOM-Media", the default from the switch on
  std::string userSink;   // the user's default before the switch, or chosen since
  // The user made their speaker the default while the program ran: it stays so.
  bool userDefault = false;
  bool empty() const { return mediaSink.empty(); }
};

// Makes "BYOM-Media" a speaker on this PC: whatever plays on it is heard on the user's
// speaker, through a loopback, while nothing carries it to a panel. While the user's speaker
// is unplugged the loopback plays on the sink the server would have chosen without us, and
// goes back to the user's speaker when it returns. It is carried by a
// cast that captures it, and by the viewer while the viewer's sound is off (the PC's sound
// then belongs to the panel); the PC stays silent for it then.
//
// It also holds the program's choice against a restart of the sound server: once the
// server is back with "BYOM-Media", the same default is set again and the loopback
// follows. A default that someone else sets meanwhile on a sink of the user's (the sound
// settings) is the user's choice of speaker: it is told to the pick hook. All server work
// happens on a thread of its own, so no caller waits on the server.
class MediaSpeakerPlayback {
 public:
  using Connect = std::function<std::unique_ptr<audio::PulseServer>()>;
  static constexpr std::chrono::milliseconds kKeepPeriod{500};
  // How long the default is set again after the server came back, until it shows.
  static constexpr std::chrono::seconds kRestoreWindow{10};

  // connect: null for the sound server of this session.
  explicit MediaSpeakerPlayback(Connect connect = nullptr);
  ~MediaSpeakerPlayback();  // Stop()
  MediaSpeakerPlayback(const MediaSpeakerPlayback&) = delete;
  MediaSpeakerPlayback& operator=(const MediaSpeakerPlayback&) = delete;

  // Told a sink the user made the default (on the thread, with no lock of this object
  // held). Set before Start.
  void SetPickHook(std::function<void(const std::string& sink)> hook) { picked_ = std::move(hook); }
  // Starts the thread, which waits for a choice; false when the system refused it. The
  // default may only go to "BYOM-Media" once it runs: nothing else plays it on the
  // user's speaker. Any thread.
  bool Start();
  // The set-up switched the default to "BYOM-Media" (an empty choice: gave the user's
  // speaker back for good). The first choice starts the thread. Any thread. An empty
  // choice waits for a default the thread is setting again (a few seconds at most): from
  // its return on, the thread sets none, so the user's speaker may be given back.
  void Choose(SpeakerChoice choice);
  // A cast captures "BYOM-Media" for the panel, or stopped doing so. Any thread.
  void SetCastCarrying(bool carrying);
  // A viewer opened (its sound starts off) or went; a new one may open before the old one
  // has gone. Any thread.
  void SetViewerOpen(bool open);
  // The viewer's sound buttons; on, the user's speaker is the default, off "BYOM-Media".
  // Any thread. Waits, as an empty choice does, so that the caller's own switch is the
  // last one.
  void SetViewerSound(bool on);
  // A last look at the default before the close: a pick whose change event never came
  // (PipeWire's server does not pass on every change) is told to the pick hook all the
  // same. Waits for the thread's look, kLastLookLimit at most. Any thread but the hook's.
  void LookOnceMore();
  static constexpr std::chrono::seconds kLastLookLimit{3};
  // Takes the loopback away and ends the thread. Idempotent.
  void Stop();

 private:
  struct Wanted {
    SpeakerChoice choice;
    std::string defaultSink;  // the default the program set last, one of the two
    bool loopback = false;
    bool castCarrying = false;  // a cast carries "BYOM-Media" to the panel
  };
  struct Link;  // the thread's own connection and what it made there

  bool StartLocked();  // mutex_ held
  void Keep();
  Wanted Read() const;  // mutex_ held
  void Apply(Link& link, const Wanted& wanted);
  bool Reconnect(Link& link);
  void RestoreDefault(Link& link, const Wanted& wanted);
  void FollowSpeaker(Link& link, const Wanted& wanted, const std::string& speaker);
  void NoticePick(Link& link, const Wanted& wanted);
  bool StillWanted(const Wanted& wanted) const;
  void AwaitRestore();
  void Wake(audio::ServerChange change);

  const Connect connect_;
  std::function<void(const std::string&)> picked_;
  std::atomic<bool> sinksChanged_{false};
  std::atomic<bool> defaultChanged_{false};
  // Held while the thread sets a default again, after checking that it is still wanted.
  std::mutex restoreMutex_;
  mutable std::mutex mutex_;  // the fields below
  std::condition_variable wake_;
  std::condition_variable looked_;  // a pass has run since LookOnceMore asked
  uint64_t looksAsked_ = 0;
  uint64_t looksDone_ = 0;
  SpeakerChoice choice_;
  bool castCarrying_ = false;
  int viewers_ = 0;
  bool viewerSoundOn_ = false;
  bool dirty_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tolvane

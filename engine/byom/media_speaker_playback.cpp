#include "engine/byom/media_speaker_playback.h"

#include <utility>
#include <vector>

#include "engine/byom/fallback_speaker.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/sink_loopback.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// Listed and plugged in: a sink whose port is unplugged counts as missing, as in
// FallbackSpeaker.
bool Has(const std::vector<audio::SinkInfo>& sinks, const std::string& name) {
  for (const audio::SinkInfo& sink : sinks) {
    if (sink.name == name) return sink.available;
  }
  return false;
}

}  // namespace

struct MediaSpeakerPlayback::Link {
  // The last connection; one that dropped is kept until a new one connects.
  std::unique_ptr<audio::PulseServer> server;
  // Our loopback, or -1. A number is forgotten only once the loopback is surely gone: a
  // server that hung, rather than restarted, plays it on after the connection dropped.
  int64_t loopback = -1;
  std::string loopbackTarget;  // the sink it plays into
  // The user's speaker the sinks were last looked at for, and whether it was there.
  std::string lookedFor;
  bool userPresent = true;
  bool lost = false;  // the connection dropped; told once
  // The program's default is to be set again on a server that came back.
  bool restoring = false;
  // Until when it is tried, from the moment the sinks are back; unset before.
  std::chrono::steady_clock::time_point restoreUntil{};
  // A cast's private sink held the default at the last look: looked at again on a change.
  bool castHolds = false;
  // What this connection saw of the default, to tell the user's picks by.
  DefaultWatch watch;

  // Whether a loopback of ours may be on the server: one we know of, or one the server
  // made for a connection that dropped before its answer came.
  bool MayHoldALoopback() const { return loopback >= 0 || (server && !server->Connected()); }

  // The loopbacks of ours a live connection lists: the first is kept, any other goes.
  bool Adopt() {
    const auto own = audio::SinkLoopback::Own(*server);
    if (!own) return false;
    loopback = own->empty() ? -1 : own->front();
    loopbackTarget = loopback < 0 ? "" : audio::SinkLoopback::Target(*server, loopback);
    for (size_t i = 1; i < own->size(); ++i) audio::SinkLoopback::Unload(*server, (*own)[i]);
    return true;
  }

  void Unload() {
    if (loopback < 0) return;
    if (audio::SinkLoopback::Unload(*server, loopback) || server->Connected()) loopback = -1;
  }
};

MediaSpeakerPlayback::MediaSpeakerPlayback(Connect connect) : connect_(std::move(connect)) {}

MediaSpeakerPlayback::~MediaSpeakerPlayback() { Stop(); }

void MediaSpeakerPlayback::Choose(SpeakerChoice choice) {
  const bool none = choice.empty();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    choice_ = std::move(choice);
    dirty_ = true;
    wake_.notify_all();
    if (!choice_.empty()) StartLocked();
  }
  if (none) AwaitRestore();
}

bool MediaSpeakerPlayback::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !stop_ && StartLocked();
}

bool MediaSpeakerPlayback::StartLocked() {
  if (thread_.joinable()) return true;
  if (StartThread(thread_, [this] { Keep(); }, "media speaker")) return true;
  Trace("byom speaker: no thread to play it on the user's speaker\n");
  return false;
}

void MediaSpeakerPlayback::SetCastCarrying(bool carrying) {
  std::lock_guard<std::mutex> lock(mutex_);
  castCarrying_ = carrying;
  dirty_ = true;
  wake_.notify_all();
}

void MediaSpeakerPlayback::SetViewerOpen(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  viewers_ += open ? 1 : -1;
  if (open) viewerSoundOn_ = false;  // every viewer starts with its sound off
  dirty_ = true;
  wake_.notify_all();
}

void MediaSpeakerPlayback::SetViewerSound(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    viewerSoundOn_ = on;
    dirty_ = true;
    wake_.notify_all();
  }
  AwaitRestore();
}

void MediaSpeakerPlayback::AwaitRestore() { std::lock_guard<std::mutex> lock(restoreMutex_); }

// On the connection's mainloop thread, which the playback thread never waits for while it
// holds mutex_.
void MediaSpeakerPlayback::Wake(audio::ServerChange change) {
  {
    // Set under the lock: a flag set between the waiter's check and its sleep would not
    // wake it.
    std::lock_guard<std::mutex> lock(mutex_);
    sinksChanged_ = true;
    if (change == audio::ServerChange::kServer) defaultChanged_ = true;
  }
  wake_.notify_all();
}

void MediaSpeakerPlayback::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

MediaSpeakerPlayback::Wanted MediaSpeakerPlayback::Read() const {
  Wanted wanted;
  wanted.choice = choice_;
  wanted.defaultSink =
      viewerSoundOn_ || choice_.userDefault ? choice_.userSink : choice_.mediaSink;
  wanted.castCarrying = castCarrying_;
  const bool carried = castCarrying_ || (viewers_ > 0 && !viewerSoundOn_);
  wanted.loopback = !choice_.empty() && !carried;
  return wanted;
}

void MediaSpeakerPlayback::LookOnceMore() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_ || !thread_.joinable() || choice_.empty()) return;
  const uint64_t asked = ++looksAsked_;
  defaultChanged_ = true;
  dirty_ = true;
  wake_.notify_all();
  looked_.wait_for(lock, kLastLookLimit, [&] { return looksDone_ >= asked || stop_; });
}

void MediaSpeakerPlayback::Keep() {
  Link link;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const Wanted wanted = Read();
    const uint64_t asked = looksAsked_;
    dirty_ = false;
    lock.unlock();
    Apply(link, wanted);
    lock.lock();
    looksDone_ = asked;
    looked_.notify_all();
    wake_.wait_for(lock, kKeepPeriod, [this] { return dirty_ || stop_ || sinksChanged_; });
  }
  looked_.notify_all();
  lock.unlock();
  if (link.MayHoldALoopback() && Reconnect(link)) link.Unload();
}

bool MediaSpeakerPlayback::Reconnect(Link& link) {
  if (link.server && link.server->Connected()) return true;
  if (link.server && !link.lost) {
    Trace("byom speaker: the sound server went away; its choice is kept for its return\n");
    link.lost = true;
  }
  std::unique_ptr<audio::PulseServer> server;
  if (connect_) {
    server = connect_();
  } else {
    server = std::make_unique<audio::PulseServer>();
    if (!server->Connect("Tolvane BYOM speaker playback")) server.reset();
  }
  if (!server) return false;
  server->Watch([this](audio::ServerChange change, uint32_t) { Wake(change); });
  audio::SinkLoopback::RemoveLeftovers(*server);
  // A connection that dropped may mean a server that restarted: its sinks are all new.
  link.watch.Reset(/*serverNew=*/link.server != nullptr);
  link.server = std::move(server);
  // This may be a server that restarted since the default was chosen, even before the
  // first connection here.
  link.restoring = true;
  link.restoreUntil = {};
  link.castHolds = false;
  link.watch.Look(*link.server, "");
  if (!link.Adopt()) return false;
  link.lost = false;
  return true;
}

// A restarted server chose a default of its own once its sinks came: the program's is set
// again as soon as "BYOM-Media" is back, and again on the next passes until it shows, for a
// while (a session manager that starts beside the server may refuse it or make it
// effective only later).
void MediaSpeakerPlayback::RestoreDefault(Link& link, const Wanted& wanted) {
  const auto sinks = link.server->ListSinks();
  if (!Has(sinks, wanted.choice.mediaSink) || !Has(sinks, wanted.defaultSink)) return;
  const auto now = std::chrono::steady_clock::now();
  if (link.restoreUntil == std::chrono::steady_clock::time_point{}) {
    link.restoreUntil = now + kRestoreWindow;
  }
  const std::string current = audio::PulseServer::CurrentDefaultSinkName();
  if (current == wanted.defaultSink) {
    link.restoring = false;
    return;
  }
  // A cast's private sink holds the default for the program while it runs, and gives it
  // back at its end: taking it from the cast would play the cast's sound on the PC. The
  // cast may end before "BYOM-Media" is back, so the restore waits for it, and its time
  // counts from then.
  link.castHolds = current == audio::PrivateCastSink::kSinkName;
  if (link.castHolds) {
    link.restoreUntil = {};
    return;
  }
  if (now > link.restoreUntil) {
    Trace("byom speaker: the sound server keeps a default of its own\n");
    link.restoring = false;
    return;
  }
  // A choice made since (the user's speaker given back) must not be undone.
  std::lock_guard<std::mutex> restore(restoreMutex_);
  if (!StillWanted(wanted)) return;
  Trace("byom speaker: the sound server is back; %s is the default again\n",
        wanted.defaultSink.c_str());
  link.server->SetDefaultSink(wanted.defaultSink);
}

// A cast that carries "BYOM-Media" takes the default back to it for the panel and tells
// the pick itself.
void MediaSpeakerPlayback::NoticePick(Link& link, const Wanted& wanted) {
  std::string current;
  const DefaultChange change = link.watch.Look(*link.server, wanted.choice.mediaSink, &current);
  if (change != DefaultChange::kUser || !picked_ || wanted.castCarrying) return;
  Trace("byom speaker: the user made %s the default", current.c_str());
  picked_(current);
}

bool MediaSpeakerPlayback::StillWanted(const Wanted& wanted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Wanted now = Read();
  return !stop_ && now.choice.mediaSink == wanted.choice.mediaSink &&
         now.choice.userSink == wanted.choice.userSink && now.defaultSink == wanted.defaultSink;
}

// With the viewer's sound on the user's speaker is the default: one unplugged gives way to
// the fallback, and takes the default back when it is plugged in again, as on a desktop.
void MediaSpeakerPlayback::FollowSpeaker(Link& link, const Wanted& wanted,
                                         const std::string& speaker) {
  const bool present = speaker == wanted.choice.userSink;
  const bool changed = present != link.userPresent;
  link.userPresent = present;
  if (!changed || speaker.empty() || wanted.defaultSink != wanted.choice.userSink) return;
  // A cast holds the default for the panel and gives it back to the user's speaker at its
  // end: taking it would play the cast's sound on the PC.
  if (wanted.castCarrying ||
      audio::PulseServer::CurrentDefaultSinkName() == audio::PrivateCastSink::kSinkName) {
    return;
  }
  std::lock_guard<std::mutex> restore(restoreMutex_);
  if (!StillWanted(wanted)) return;
  link.server->SetDefaultSink(speaker);
}

void MediaSpeakerPlayback::Apply(Link& link, const Wanted& wanted) {
  const bool sinksChanged = sinksChanged_.exchange(false);
  const bool defaultChanged = defaultChanged_.exchange(false);
  if (wanted.choice.empty()) {
    if (link.MayHoldALoopback() && Reconnect(link)) link.Unload();
    link.restoring = false;
    return;
  }
  if (!Reconnect(link)) return;
  // A pick first: the restore leaves a default the user chose since alone.
  if (defaultChanged) NoticePick(link, wanted);
  if (link.restoring && (sinksChanged || !link.castHolds)) RestoreDefault(link, wanted);
  audio::PulseServer& server = *link.server;
  // Most passes ask the server nothing: only a change of the sinks moves the speaker.
  const bool look = sinksChanged || link.lookedFor != wanted.choice.userSink ||
                    (wanted.loopback && link.loopback < 0);
  if (!look) {
    if (!wanted.loopback) link.Unload();
    return;
  }
  const auto sinks = server.ListSinks(FallbackSpeaker::PropertyKeys());
  if (!server.Connected()) return;  // unanswered: looked at again on the next pass
  link.watch.SeeSinks(sinks);
  link.lookedFor = wanted.choice.userSink;
  // The user's speaker, or while it is unplugged the one the server would play on.
  const std::string speaker =
      FallbackSpeaker::Choose(sinks, wanted.choice.userSink, wanted.choice.mediaSink);
  FollowSpeaker(link, wanted, speaker);
  if (!wanted.loopback) {
    link.Unload();
    return;
  }
  // PulseAudio takes a loopback away with either of its sinks: a change of the sinks may
  // have ended ours.
  if (link.loopback >= 0 && link.loopbackTarget == speaker &&
      (!sinksChanged || audio::SinkLoopback::IsLoaded(server, link.loopback))) {
    return;
  }
  link.Unload();
  if (link.loopback >= 0 || !server.Connected()) return;  // unanswered: it may be there still
  link.loopbackTarget.clear();
  if (speaker.empty() || !Has(sinks, wanted.choice.mediaSink)) return;
  if (speaker != wanted.choice.userSink) {
    Trace("byom speaker: %s is missing; %s plays on %s meanwhile\n",
          wanted.choice.userSink.c_str(), wanted.choice.mediaSink.c_str(), speaker.c_str());
  }
  link.loopback = audio::SinkLoopback::Load(server, wanted.choice.mediaSink, speaker);
  if (link.loopback >= 0) link.loopbackTarget = speaker;
}

}  // namespace tolvane

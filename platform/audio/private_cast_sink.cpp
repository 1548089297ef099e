#include "platform/audio/private_cast_sink.h"

#include <unistd.h>

#include <algorithm>

#include "platform/audio/own_sink_format.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/private_records.h"
#include "platform/sys/trace.h"

namespace tolvane::audio {
namespace {

const SinkInfo* FindSink(const std::vector<SinkInfo>& sinks, const std::string& name) {
  for (const auto& s : sinks) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Whether every stream sent back has arrived (or ended) and none is left on the sink.
bool AllBack(PulseServer& server, uint32_t privateIndex,
             const std::map<uint32_t, std::string>& moved) {
  const auto sinks = server.ListSinks();
  for (const auto& input : server.ListSinkInputs()) {
    if (input.sink == privateIndex) return false;
    const auto it = moved.find(input.index);
    if (it == moved.end()) continue;
    const SinkInfo* target = FindSink(sinks, it->second);
    if (target && input.sink != target->index) return false;
  }
  return true;
}

// Removes the private sink once the streams sent back have arrived, and returns when it is
// gone. On PipeWire a move takes effect after its answer (WirePlumber relinks the stream);
// a sink removed under a stream on its way would leave the stream to the policy instead.
// False when the server did not remove it.
bool Unload(PulseServer& server, uint32_t module, uint32_t sinkIndex,
            const std::map<uint32_t, std::string>& moved) {
  if (!server.WaitUntil([&] { return AllBack(server, sinkIndex, moved); }) &&
      server.Connected()) {
    Trace("audio: streams are still on their way back as the private sink goes\n");
  }
  if (!server.UnloadModule(module)) return false;
  server.WaitUntil([&] {
    const auto sinks = server.ListSinks();
    return !sinks.empty() && !FindSink(sinks, PrivateCastSink::kSinkName);
  });
  return true;
}

}  // namespace

bool IsPlainSinkName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

PrivateCastSink::PrivateCastSink(PulseServer& server, std::string recordFile)
    : server_(server), recordFile_(std::move(recordFile)) {}

std::string PrivateCastSink::DefaultRecordFile() {
  return PrivateRecordPath("tolvane-cast-sink", "cast-sink");
}

bool PrivateCastSink::RepairAfterCrash(const std::string& recordFile, std::string* lostTo) {
  if (recordFile.empty()) return false;
  const std::string text = ReadPrivateRecord(recordFile);
  if (text.empty()) return false;
  const std::string recorded = text.substr(0, text.find('\n'));
  PulseServer server;
  if (!server.Connect("Tolvane")) return false;  // the record waits for a server
  const bool repaired = CleanUpStale(server, recorded);
  // A server that stopped answering has not been repaired: the record waits for it.
  if (!server.Connected()) return repaired;
  unlink(recordFile.c_str());
  if (!repaired && lostTo != nullptr && IsPlainSinkName(recorded)) *lostTo = recorded;
  return repaired;
}

PrivateCastSink::~PrivateCastSink() { Restore(); }

bool PrivateCastSink::CleanUpStale(PulseServer& server, const std::string& restoreTo) {
  const auto sinks = server.ListSinks({kRestoreProperty});
  const SinkInfo* stale = FindSink(sinks, kSinkName);
  if (!stale) return false;
  // The property names the sink the cast began on; the record, the user's choice since.
  std::string restore = restoreTo;
  if (auto it = stale->properties.find(kRestoreProperty);
      !FindSink(sinks, restore) && it != stale->properties.end()) {
    restore = it->second;
  }
  if (!FindSink(sinks, restore)) {
    // The recorded sink is gone: hand everything to the first other sink.
    restore.clear();
    for (const auto& s : sinks) {
      if (s.name != kSinkName) {
        restore = s.name;
        break;
      }
    }
  }
  Trace("audio: removing a private sink left by an earlier run (back to %s)\n", restore.c_str());
  std::map<uint32_t, std::string> moved;
  if (!restore.empty()) {
    if (PulseServer::CurrentDefaultSinkName() == kSinkName) server.SetDefaultSink(restore);
    moved = GiveBack(server, stale->index, restore, {});
  }
  if (stale->ownerModule != 0xFFFFFFFFu) Unload(server, stale->ownerModule, stale->index, moved);
  return true;
}

bool PrivateCastSink::CleanUpEarlier() {
  if (Active()) return false;
  const bool found = CleanUpStale(server_);
  if (server_.Connected()) ForgetRecord();
  return found;
}

bool PrivateCastSink::Create(const std::string& userSink, PcmFormat format) {
  if (Active() || !IsPlainSinkName(userSink)) return false;
  // Recorded before the sink exists, so that no death leaves a sink without its record.
  Record(userSink);
  const std::string args = std::string("sink_name=") + kSinkName +
                           " rate=" + std::to_string(format.rate) +
                           " channels=" + std::to_string(format.channels) +
                           OwnSinkFormat::ForSink(server_) +
                           " sink_properties='device.description=\"Tolvane cast\" " +
                           kRestoreProperty + "=" + userSink + "'";
  module_ = server_.LoadModule("module-null-sink", args);
  if (module_ < 0) {
    Trace("audio: cannot create the private cast sink\n");
    ForgetRecord();
    return false;
  }
  std::vector<SinkInfo> sinks;
  server_.WaitUntil([&] {
    sinks = server_.ListSinks();
    return FindSink(sinks, kSinkName) != nullptr;
  });
  const SinkInfo* mine = FindSink(sinks, kSinkName);
  if (!mine) {
    server_.UnloadModule(static_cast<uint32_t>(module_));
    module_ = -1;
    ForgetRecord();
    return false;
  }
  sinkIndex_ = mine->index;
  clockPending_ = true;
  format_ = format;
  userSink_ = userSink;
  return true;
}

void PrivateCastSink::RestartClock() {
  if (!clockPending_) return;
  clockPending_ = false;
  // Only a sink that has rendered well ahead of what its reader asked for: PulseAudio's
  // null sink, whose first block was its longest. PipeWire's runs on the graph's short
  // cycle from the start, and suspending it there leaves the moved streams silent for as
  // long as a long block would.
  const auto sinks = server_.ListSinks();
  const SinkInfo* mine = FindSink(sinks, kSinkName);
  if (!mine || mine->latencyUs <= mine->configuredLatencyUs + kAheadMarginUs) return;
  Trace("audio: the private sink runs %llu ms ahead; its clock restarts\n",
        static_cast<unsigned long long>(mine->latencyUs / 1000));
  // A sink that resumes schedules its next block from now, at the latency asked for.
  if (!server_.SuspendSink(kSinkName, true) || !server_.SuspendSink(kSinkName, false)) {
    Trace("audio: the private sink keeps its first long block\n");
  }
}

bool PrivateCastSink::TakeOver(const std::string& userSink, const std::string& restoreTo) {
  if (!Active() || userSink == kSinkName || !IsPlainSinkName(userSink)) return false;
  const std::string back = restoreTo.empty() ? userSink : restoreTo;
  if (back == kSinkName || !IsPlainSinkName(back)) return false;
  SetUserSink(back);
  const SinkInfo* user = nullptr;
  const auto sinks = server_.ListSinks();
  user = FindSink(sinks, userSink_);
  // Note where each stream of the user's sink belongs before anything moves: servers that
  // let streams follow the default move some of them as soon as the default changes.
  if (user) {
    for (const auto& input : server_.ListSinkInputs()) {
      if (input.sink == user->index) origin_.insert_or_assign(input.index, back);
    }
  }
  // Returns once the private sink is the default in effect, so the moves below do not pin
  // the streams to it (see Restore).
  const bool ok = server_.SetDefaultSink(kSinkName);
  if (!user) {
    RestartClock();
    return ok;
  }
  for (const auto& input : server_.ListSinkInputs()) {
    if (input.sink != user->index) continue;
    origin_.insert_or_assign(input.index, back);
    if (!server_.MoveSinkInput(input.index, kSinkName)) {
      Trace("audio: stream %u stays on %s\n", input.index, userSink.c_str());
      origin_.erase(input.index);
    }
  }
  RestartClock();
  return ok;
}

std::map<uint32_t, std::string> PrivateCastSink::GiveBack(
    PulseServer& server, uint32_t privateIndex, const std::string& toSink,
    const std::map<uint32_t, std::string>& origin) {
  std::map<uint32_t, std::string> moved;
  const auto sinks = server.ListSinks();
  for (const auto& input : server.ListSinkInputs()) {
    if (input.sink != privateIndex) continue;
    std::string target = toSink;
    if (auto it = origin.find(input.index); it != origin.end() && FindSink(sinks, it->second)) {
      target = it->second;
    }
    if (server.MoveSinkInput(input.index, target)) {
      moved[input.index] = target;
    } else {
      Trace("audio: cannot move stream %u back to %s\n", input.index, target.c_str());
    }
  }
  return moved;
}

// A user who chose another speaker during the cast hears there what played on the former
// one, and a run that dies gives the default back to it: the record follows.
void PrivateCastSink::SetUserSink(const std::string& userSink) {
  if (userSink == userSink_) return;
  for (auto& [input, origin] : origin_) {
    if (origin == userSink_) origin = userSink;
  }
  userSink_ = userSink;
  Record(userSink);
}

void PrivateCastSink::Restore(const std::string& handTo) {
  if (!Active()) return;
  const auto sinks = server_.ListSinks();
  const bool handOver = !handTo.empty() && FindSink(sinks, handTo) != nullptr;
  std::string restore = handOver ? handTo : userSink_;
  if (!FindSink(sinks, restore)) {
    restore.clear();
    for (const auto& s : sinks) {
      if (s.name != kSinkName) {
        restore = s.name;
        break;
      }
    }
  }
  std::map<uint32_t, std::string> moved;
  if (!restore.empty()) {
    // Default first, so streams that follow it are back before the explicit moves. A stream
    // moved onto the current default keeps following the default on both servers; moved
    // before PipeWire had made the new default effective, it would be pinned to that sink.
    // The default is read afresh: this connection may have missed the last change.
    if (PulseServer::CurrentDefaultSinkName() == kSinkName) server_.SetDefaultSink(restore);
    moved = GiveBack(server_, sinkIndex_, restore, handOver ? decltype(origin_){} : origin_);
  }
  const bool removed = Unload(server_, static_cast<uint32_t>(module_), sinkIndex_, moved);
  module_ = -1;
  origin_.clear();
  if (removed) {
    ForgetRecord();
    return;
  }
  // Only a server that stopped answering keeps it; the record stays for the next start.
  Trace("audio: the sound server did not take the private cast sink away; the PC's sound "
        "and default (%s) are put back at the next start", userSink_.c_str());
}

void PrivateCastSink::Record(const std::string& userSink) {
  if (!recordFile_.empty() && !WritePrivateRecord(recordFile_, userSink + '\n')) {
    Trace("audio: no private folder for the cast sink's record");
  }
}

void PrivateCastSink::ForgetRecord() {
  if (!recordFile_.empty()) unlink(recordFile_.c_str());
}

}  // namespace tolvane::audio

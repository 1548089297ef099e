#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// A connection to the sound server (PulseAudio, or PipeWire's PulseAudio server) with a
// mainloop thread of its own. Every query and command below is synchronous: it runs on the
// mainloop thread and the caller waits for its answer. Callable from any one thread at a
// time except the mainloop thread itself (so never from a change handler).
//
// No wait for the server is without a deadline (see AwaitAnswer): a hung server costs a
// caller a couple of seconds at most, never its thread.
namespace tolvane::audio {

struct SinkInfo {
  uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitorSource;
  uint32_t rate = 0;
  uint8_t channels = 0;
  std::string sampleFormat;  // as the server names it: "s16le", "float32le"
  bool mute = false;
  // False when its active port says nothing is plugged in (an unplugged jack); a sink
  // without ports (a null sink) is available.
  bool available = true;
  uint32_t ownerModule = 0xFFFFFFFFu;
  uint64_t latencyUs = 0;            // how far ahead of now it has rendered
  uint64_t configuredLatencyUs = 0;  // what its streams and readers asked for
  std::map<std::string, std::string> properties;  // only the keys asked for in ListSinks
};

// Which server answers: its name ("PulseAudio (on PipeWire 0.3.65)" for pipewire-pulse)
// and its cookie (on PipeWire, the cookie of the PipeWire daemon behind it).
struct ServerIdentity {
  std::string name;
  uint32_t cookie = 0;
};

struct SinkInputInfo {
  uint32_t index = 0;
  uint32_t sink = 0;  // sink index
  std::string name;
};

struct SourceInfo {
  uint32_t index = 0;
  std::string name;
  uint32_t ownerModule = 0xFFFFFFFFu;
  std::map<std::string, std::string> properties;  // only the keys asked for in ListSources
};

struct ModuleInfo {
  uint32_t index = 0;
  std::string name;
  std::string argument;
};

struct SourceOutputInfo {
  uint32_t index = 0;
  uint32_t source = 0;  // source index
};

// What changed on the server. The handler runs on the mainloop thread: it may only note
// the change (set a flag) and must not call back into the server.
enum class ServerChange { kServer, kSink };
using ServerChangeHandler = std::function<void(ServerChange change, uint32_t index)>;

// What the subscription callback of a PulseServer shares with it (mainloop lock).
struct ServerChangeLog {
  pa_threaded_mainloop* mainloop = nullptr;
  ServerChangeHandler handler;
  uint64_t count = 0;  // change events seen
};

class PulseServer {
 public:
  PulseServer();
  virtual ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Connects to the server named by the environment (PULSE_SERVER or the user's default);
  // never spawns one. False when no server answers.
  bool Connect(const char* clientName);
  bool Connected() const;

  // Queries. An empty result is also what a lost connection gives.
  // Virtual for tests: null sinks have no ports, so a test shows an unplugged one itself.
  virtual std::vector<SinkInfo> ListSinks(const std::vector<std::string>& propertyKeys = {});
  std::vector<SinkInputInfo> ListSinkInputs();
  std::vector<SourceInfo> ListSources(const std::vector<std::string>& propertyKeys = {});
  // Recording streams; nullopt when the server did not answer (an empty list is an answer).
  std::optional<std::vector<SourceOutputInfo>> ListSourceOutputs();
  // Loaded modules; nullopt when the server did not answer.
  std::optional<std::vector<ModuleInfo>> ListModules();
  // The default as this connection was last told it: cheap, and what change events are
  // about, but see CurrentDefaultSinkName.
  std::string DefaultSinkName();
  // The default as a new connection reads it as it joins; empty when no server answers.
  // PipeWire (0.3.65) does not pass a change of the default on to the clients already
  // connected while another client is joining, so a connection open then goes on
  // reporting the earlier default until the next change.
  static std::string CurrentDefaultSinkName();
  // Whether this connection may go on reporting an earlier default (see above): true on
  // PipeWire, where a watcher cannot count on a change event for every change either.
  bool MayMissDefaultChanges();
  // Whether the server is PipeWire's pulse server; nullopt when it did not answer. Asked
  // once per connection.
  std::optional<bool> OnPipeWire();
  // The default as it is now: this connection's where it is told every change, a new
  // connection's where it may not be.
  std::string UpToDateDefaultSinkName();
  // Nullopt when the server did not answer.
  std::optional<ServerIdentity> Identity();

  // How long a command waits for its result to show (see above).
  static constexpr std::chrono::milliseconds kSettleLimit{3000};
  // How long the server has to answer a request, a connection or a stream being set up.
  static constexpr std::chrono::milliseconds kAnswerLimit{2000};
  // The same while the server is taken for hung (see AwaitAnswer): enough for a server
  // that has come back, short enough that a close with several steps stays quick.
  static constexpr std::chrono::milliseconds kHungAnswerLimit{500};

  // Waits until `done` holds, checking it again on each change the server reports (server,
  // sinks, sources, streams); false when `limit` passed or the connection dropped first.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = kSettleLimit);

  // Commands; false when the server refused or the connection is lost.
  // SetDefaultSink returns once the server reports `name` as its default; the change is
  // the program's own (OwnDefaultSets).
  bool SetDefaultSink(const std::string& name);
  bool SetSinkMute(const std::string& name, bool mute);
  bool SuspendSink(const std::string& name, bool suspend);
  bool MoveSinkInput(uint32_t index, const std::string& sinkName);
  // Returns the new module's index, or -1.
  int64_t LoadModule(const std::string& name, const std::string& arguments);
  bool UnloadModule(uint32_t index);

  // Passes server (default device) and sink changes (mute, volume, new, removed) on.
  // Virtual for tests: a connection the server tells nothing of a change.
  virtual bool Watch(ServerChangeHandler handler);

  // For streams built on this connection (SinkMonitorCapture): the mainloop and context.
  // Use them only with the mainloop lock held.
  pa_threaded_mainloop* Mainloop() const { return mainloop_; }
  pa_context* Context() const { return context_; }

  // The one wait for the server's answer, mainloop lock held: until `answered` holds
  // (true), the connection drops, or the answer limit passes (false). A server that lets
  // the limit pass is taken for hung: this connection is dropped, so nothing else waits on
  // it, and until the server answers again (any connection of this process) the limit is
  // kHungAnswerLimit. The mainloop's signal must wake the wait when `answered` may hold.
  bool AwaitAnswer(const std::function<bool()>& answered);

 private:
  // Waits (mainloop lock held) for op's answer (see AwaitAnswer); unrefs it.
  bool Await(pa_operation* op);
  // Waits (mainloop lock held) for a change after `seen`, the deadline or a lost connection.
  void AwaitChange(uint64_t seen, std::chrono::steady_clock::time_point deadline);
  bool Subscribe();
  void Disconnect();

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  ServerChangeLog changes_;
  std::optional<bool> onPipeWire_;  // asked once per connection
};

// Holds the mainloop lock; never taken on the mainloop thread itself.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* m);
  ~MainloopLock();
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

}  // namespace tolvane::audio

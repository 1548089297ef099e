#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/dongle_commands.h"
#include "link/dongle_hello.h"
#include "platform/hid/hid_transport.h"
#include "platform/sys/settings.h"

namespace tolvane {

class HidClient;
class DongleSideChannel;

// Called on the reader or side-channel thread with no lock held; the result is unused.
// Handlers hand window work to the UI thread.
using DongleCommandHandler =
    std::function<int(void* context, HidClient* link, int command, const uint8_t* payload,
                      int length)>;

// The link to the USB casting dongle: finds and opens it, splits commands into HID
// reports and joins incoming ones, hands complete commands to registered handlers,
// keeps the link alive with an echo every second, watches for write stalls and
// silence, and runs the TCP side channel. One per process (a member of CastSession).
//
// Threads: a reader per open link, a heartbeat per open link and the side channel.
// Every one is owned and joined; threads told to stop while their caller cannot wait
// for them (a handler closing the link from the reader itself) are joined later.
class HidClient {
 public:
  struct Options {
    std::shared_ptr<HidTransport> transport;   // nullptr: hidapi
    std::function<uint32_t()> clock;           // ms ticks; nullptr: monotonic clock
    bool heartbeatThread = true;               // tests drive HeartbeatPass() themselves
    std::atomic<uint8_t>* statusBits = nullptr;  // DongleStatusBits; nullptr: our own
    std::function<void()> onTrouble;           // a status bit was set
    std::function<void()> onDongleMissing;     // heartbeat saw the open dongle gone
    std::function<DongleHelloInfo()> helloInfo;  // nullptr: GatherDongleHelloInfo
  };

  static constexpr uint32_t kEchoIntervalMs = 1000;
  static constexpr uint32_t kSilenceLimitMs = 10000;
  static constexpr int kReadTimeoutMs = 1000;
  static constexpr int kCloseWaitMs = 2000;
  static constexpr uint32_t kStallThreshold = 4;  // failures beyond this many warn

  HidClient();
  explicit HidClient(Options options);
  ~HidClient();
  HidClient(const HidClient&) = delete;
  HidClient& operator=(const HidClient&) = delete;

  // Whether the dongle is present; `path` (when given) receives the cached path.
  bool FindDongle(std::string* path = nullptr);
  bool Open();
  void Close();
  bool IsOpen() const { return open_.load(); }

  // -1 when the link is closed or a HID write failed (which ends the message); the
  // length when the side channel took a video message; else the bytes written.
  int Send(uint8_t command, const uint8_t* payload, int length);
  int SendEnvelope(uint32_t type, const uint8_t* payload, int length);
  int SendHello();
  int SendCastStart(uint8_t flag, uint32_t width, uint32_t height);
  int SendCastStop(uint8_t flag);

  // The first registration of a command wins.
  void RegisterHandler(int command, DongleCommandHandler handler);
  // Removes the first entry for the command.
  void RemoveHandler(int command);
  // 0 when a handler ran, -1 when none is registered.
  int DispatchCommand(void* context, int command, const uint8_t* payload, int length);

  // Dials `target` while the link is open, until StopSideChannel or destruction.
  void StartSideChannel(const Endpoint& target, int retry_ms = 1000);
  void StopSideChannel();
  bool SideChannelConnected() const;

  // One heartbeat pass: echo when due, presence, silence.
  void HeartbeatPass();

  uint8_t StatusBits() const { return status_bits_->load(); }
  // The recursive lock held around open, close and every send; a handler that closes
  // and re-opens the link holds it across both.
  std::recursive_mutex& LinkLock() { return link_mutex_; }

 private:
  struct WorkerState;
  struct Worker {
    std::thread thread;
    std::shared_ptr<WorkerState> state;
  };

  void ReaderLoop(std::shared_ptr<HidDevice> device, std::shared_ptr<WorkerState> state);
  void HeartbeatLoop(std::shared_ptr<WorkerState> state);
  int SendHid(uint8_t command, const uint8_t* payload, int length);
  static bool IsDongle(const HidDevice& device);
  std::shared_ptr<HidDevice> OpenDongle();
  void OnWriteFailed(HidWriteError error);
  void SetStatusBit(uint8_t bit);
  void ClearStatusBit(uint8_t bit);
  uint32_t Now() const;
  void Retire(Worker worker);
  void ReapFinished(bool all);
  void ReapStoppedSideChannels();

  Options options_;
  std::shared_ptr<HidTransport> transport_;

  std::recursive_mutex link_mutex_;
  std::shared_ptr<HidDevice> device_;  // guarded by link_mutex_
  std::atomic<bool> open_{false};
  size_t output_length_ = 0;
  size_t input_length_ = 0;
  size_t chunk_size_ = 0;
  std::vector<uint8_t> transmit_;
  uint16_t sequence_ = 1;  // per message over HID, under link_mutex_
  Worker reader_;
  Worker heartbeat_;

  std::mutex retired_mutex_;
  std::vector<Worker> retired_;

  std::atomic<uint32_t> last_send_{0};
  std::atomic<uint32_t> last_receive_{0};
  std::atomic<uint32_t> pending_writes_{0};
  std::atomic<uint32_t> echo_counter_{1};
  std::atomic<uint8_t> own_status_bits_{0};
  std::atomic<uint8_t>* status_bits_;

  std::mutex path_mutex_;
  std::string cached_path_;

  std::mutex handlers_mutex_;
  std::vector<std::pair<int, DongleCommandHandler>> handlers_;

  mutable std::mutex side_mutex_;  // guards the pointer; the channel has its own lock
  std::shared_ptr<DongleSideChannel> side_channel_;
  // Stopped from their own thread, not yet joined.
  std::vector<std::shared_ptr<DongleSideChannel>> stopped_side_channels_;
};

}  // namespace tolvane

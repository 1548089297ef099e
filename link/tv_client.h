#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/host_hello.h"
#include "link/sender_list.h"
#include "link/tcp_client.h"

namespace tolvane {

// The network-mode link to a panel: the panel connection plus what the rest of the
// program keeps about the connected panel (its casting code, capture settings, sender
// list and switches). One per process, reused for every connection.
//
// Every message and connection event goes to the handler the dispatcher installs; the
// reassembly buffers are set up and withdrawn through OnPanelConnected and
// OnPanelDisconnected, both called from that handler on the receive thread. The buffers
// only ever receive: senders hand their own payloads to Send, which copies them.
class TVClient : public TcpClient {
 public:
  static constexpr size_t kVideoBufferSize = 2097152;
  static constexpr size_t kAudioBufferSize = 16384;
  static constexpr size_t kCodeUnits = 6;
  static constexpr size_t kUserNameUnits = 118;  // the designed field holds 119 with its NUL
  static constexpr size_t kCaptureSettingsSize = 20;
  using CaptureSettings = std::array<uint8_t, kCaptureSettingsSize>;

  struct Config {
    TcpClient::Options link;
    // nullopt: the user running the program (empty when it cannot be found).
    std::optional<std::u16string> user_name;
    std::function<HostOsInfo()> os_info = SystemHostOsInfo;
  };

  using Handler = std::function<void(TVClient&, const LinkMessage&)>;

  TVClient();
  explicit TVClient(Config config);
  ~TVClient() override;

  // Installed once, before the first connect; called on the receive thread only.
  void SetHandler(Handler handler);
  // Called on the connect thread when a ConnectAsync fails.
  void SetConnectFailedHandler(std::function<void()> handler);

  // Connects on a thread of its own (callers close an earlier link first); a connect still
  // under way from an earlier call gives up, so the latest call wins. The thread is joined
  // by a later ConnectAsync once it has ended, or by the destructor.
  void ConnectAsync(const sockaddr_in& address);
  // A ConnectAsync whose connect has not ended yet.
  bool ConnectPending() const;

  // The host hello; false (nothing sent) when the user name is empty or the send failed.
  bool SendHello();

  // MSG_CONNECTED: reassembly buffers ready (kept when held), panel connected.
  void OnPanelConnected();
  // MSG_DISCONNECTED: buffers withdrawn and freed, panel not connected, link closed
  // without waiting.
  void OnPanelDisconnected();
  // MSG_RECEIVER_VERSION sets it again.
  void SetPanelConnected(bool connected) { panel_connected_ = connected ? 1 : 0; }

  bool panel_connected() const { return panel_connected_ != 0; }
  bool holds_buffers() const;
  // The panel of the last successful connect, known before any of its messages is
  // dispatched.
  sockaddr_in connected_address() const;
  sockaddr_in target_address() const;
  const std::u16string& user_name() const { return user_name_; }

  // What the panel told us; survives the connection.
  void SetCastingCode(std::u16string code);  // cut to kCodeUnits
  std::u16string casting_code() const;
  // Copies min(size, 20) bytes over the held record (older bytes stay); returns the result.
  CaptureSettings MergeCaptureSettings(const uint8_t* data, size_t size) const;
  void SetCaptureSettings(const CaptureSettings& settings);
  CaptureSettings capture_settings() const;
  void SetSenderList(std::vector<SenderEntry> list);
  std::vector<SenderEntry> sender_list() const;
  std::atomic<uint8_t> snapshot{0};
  std::atomic<uint8_t> speech{0};
  std::atomic<uint8_t> split{0};

 private:
  struct ConnectJob {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Dispatch(const LinkMessage& message);
  void ConnectThread(sockaddr_in target, uint64_t attempt, ConnectJob* job);
  void ReportFailedConnect(uint64_t attempt);
  void ReapConnectJobs(bool all);

  const std::u16string user_name_;
  const std::function<HostOsInfo()> os_info_;
  std::atomic<uint8_t> panel_connected_{0};

  mutable std::mutex handler_mutex_;
  Handler handler_;
  std::function<void()> connect_failed_;

  mutable std::mutex state_mutex_;  // target address, code, settings, sender list
  sockaddr_in target_address_{};
  std::u16string code_;
  CaptureSettings capture_settings_{};
  std::vector<SenderEntry> senders_;

  // Receive thread only.
  std::unique_ptr<uint8_t[]> video_buffer_;
  std::unique_ptr<uint8_t[]> audio_buffer_;
  std::atomic<bool> holds_buffers_{false};

  mutable std::mutex jobs_mutex_;
  std::list<ConnectJob> jobs_;
};

// The user running the program: the passwd entry of the effective user, else $USER;
// empty when neither is known.
std::u16string CurrentUserName();
// That choice: the passwd name when it is not empty, else the environment's value (null
// when absent), cut to kUserNameUnits.
std::u16string ChooseUserName(const char* passwd_name, const char* env_user);

}  // namespace tolvane

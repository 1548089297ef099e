#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dongle/dongle_hooks.h"
#include "engine/dongle/dongle_status.h"
#include "engine/dongle/dongle_window.h"
#include "link/hid_client.h"

namespace tolvane {

// The dongle window's state and decisions: the connection pages, the share toggle,
// reverse projection through the dongle and the pairing timer. The window's buttons
// and messages call in on the UI thread; the dongle's handlers (DongleCommandHandlers)
// call in on the reader, side-channel or invitation thread. State changes happen on the
// calling thread; every control change, tip and timer goes to the window, which queues
// it for its UI thread. The selections the decisions read are mirrored here by the
// window when they change, since its controls are the UI thread's alone.
class DongleController {
 public:
  static constexpr int kReverseRearmMs = 3000;
  static constexpr int kReverseStopDelayMs = 200;

  // The status pages of "tabBox_connect_status_hid".
  enum Page { kReady = 0, kConnected, kCasting, kNotConnected, kPaired, kPairing, kPairingFailed };

  DongleController(HidClient& link, DongleHooks hooks);
  DongleController(const DongleController&) = delete;
  DongleController& operator=(const DongleController&) = delete;

  // The window the changes go to; null detaches it (the window closes). Any thread.
  void AttachWindow(std::shared_ptr<DongleWindow> window);

  // --- The window's selections, mirrored ------------------------------------------
  void SetExtendOptionSelected(bool selected) { extendOptionSelected_ = selected; }
  void SetDesktopOptionSelected(bool selected) { desktopOptionSelected_ = selected; }
  void SetReverseBoxSelected(bool selected) { reverseBoxSelected_ = selected; }
  void SetShareContentShown(bool shown) { shareContentShown_ = shown; }

  // --- The window's operations ------------------------------------------------------
  // The layout is ready: the first page and the pairing timer.
  void OnLayoutReady();
  // startAllowed: 1 the buttons, -1 the dongle's toggle, 0 the dongle's stop.
  void ToggleShare(int startAllowed);
  void ToggleReverseShare();
  void StopReverseShare();
  // "btn_rshare_start" unselected by the user.
  void OnReverseBoxUnselected();
  void UpdateConnectionState();
  // WM_TIMER 1, UWM_DONGLE_ATTACHED, UWM_CAPTURE_SOURCE.
  void OnPairingTimer();
  void OnDongleAttached();
  void OnCaptureSource(uintptr_t source);
  // The receiver's software level (0 and 3) refuses the share start for the extended
  // monitor and window sources, and reverse projection.
  static bool StartRefusedByLevel();
  static bool ReverseRefusedByLevel();
  // UWM_BYOM_TIP: the tip's string id for the notice code, nullptr when none is shown.
  const char* ByomTip(intptr_t code) const;
  // The closing sequence's dongle part: casting stopped, HID_CMD_CLOSING "1", then
  // `wait_ms` waited (the dongle's time to act on it) and the virtual monitor off when
  // this run made sure of it.
  void OnClosing(int wait_ms = 800);

  // --- For the handlers -------------------------------------------------------------
  HidClient& link() { return link_; }
  const DongleHooks& hooks() const { return hooks_; }
  // A status record (null: the stored one again) through steps 1 to 10 of its handling.
  void OnDongleStatus(const uint8_t* record, size_t size);
  // The invitation's start request by cast state (origin flag).
  void HandleShareRequest(int originFlag);
  void ShowTip(DongleTip tip);
  void ApplyControls(std::vector<DongleControlChange> changes);
  // Re-opens of the link that status trouble asked for; the handlers run them on a
  // thread of their own (never the reader's).
  void SetReopenRequest(std::function<void()> request) { reopenRequest_ = std::move(request); }
  void ReopenLink();

  // --- State (for tests and the handlers) ----------------------------------------------
  DongleStatus LastStatus() const;
  // The `dp` field of the last status record: the dongle sits on the display port.
  int Dp() const { return LastStatus().dp; }
  std::atomic<uint8_t> shareToggleReady{1};
  std::atomic<int> dongleNotConnected{0};
  std::atomic<int> pairingTimerRunning{0};
  std::atomic<int> pairingTimerRestarted{0};
  std::atomic<int> dongleConnection{0};
  std::atomic<int> autoPairState{0};
  std::atomic<int> linkReopenCount{0};
  std::string ReceiverName() const;
  void SetReceiverName(const uint8_t* data, size_t size);

 private:
  bool Casting() const;
  int CastStateNow() const;
  bool ReverseShown() const;
  void StartPairingTimer();
  void KillPairingTimer();
  void SendEnvelope(uint32_t type);
  bool ExtendRefused(const DongleStatus& status);
  void StopSharingFromDongle(const DongleStatus& status);
  void StartSharing(const DongleStatus& status);
  void EnsureVirtualMonitor(const DongleStatus& status);
  void ApplyStatusControls(const DongleStatus& status);
  void ApplyConnection(const DongleStatus& status);
  std::shared_ptr<DongleWindow> Window() const;
  std::atomic<int>* MonitorEnsured() const;

  HidClient& link_;
  const DongleHooks hooks_;
  mutable std::mutex windowMutex_;
  std::shared_ptr<DongleWindow> window_;
  std::atomic<int> ownMonitorEnsured_{0};  // without a window

  // The status handler runs on the reader, the side channel and the UI (trouble): one
  // at a time, never across a link close or open.
  std::mutex statusMutex_;
  mutable std::mutex recordMutex_;
  DongleStatusBytes lastDongleStatus_{};
  std::string receiverName_;
  // The panel of the current connection, as its status names it; empty while none is
  // connected. Under statusMutex_.
  std::string connectedPanel_;

  std::atomic<bool> extendOptionSelected_{false};
  std::atomic<bool> desktopOptionSelected_{true};
  std::atomic<bool> reverseBoxSelected_{false};
  std::atomic<bool> shareContentShown_{false};
  std::atomic<bool> noDongleShown_{false};  // the not-connected page says: no dongle
  std::function<void()> reopenRequest_;
};

}  // namespace tolvane

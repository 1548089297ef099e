#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "engine/dongle_plug_worker.h"
#include "engine/engine_notifier.h"
#include "engine/engine_states.h"
#include "link/hid_client.h"
#include "platform/hid/hid_plug_monitor.h"

namespace tolvane {

// The one process-wide casting engine. The program owns exactly one (built in main's
// process globals, second after the virtual-monitor record); engine code reaches it
// through CastSession::Get() while it lives.
class CastSession {
 public:
  // `hid_transport` replaces hidapi (tests pass a fake dongle).
  explicit CastSession(std::shared_ptr<HidTransport> hid_transport = nullptr);
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  // The live instance, or nullptr before construction and after destruction.
  static CastSession* Get();

  // Start-up's single choice of the transport mode.
  void SetInitialTransportMode(int mode) { transportMode = mode; }
  // A dongle status record: TransportMode only ever moves 1 -> 2.
  void OnDongleStatusDp(uint32_t dp) {
    transportMode = TransportModeAfterDongleStatus(transportMode.load(), dp);
  }

  // Stops a running cast; flag is copied into the stop notices. Safe when idle.
  void StopCasting(int flag);

  std::atomic<int> transportMode{TRANSPORT_NETWORK};
  std::atomic<int> castState{CAST_IDLE};
  std::atomic<uint8_t> stopRequest{0};
  std::atomic<uint8_t> castStopFlag{0};
  // Set when a panel touch is injected; the cursor thread consumes it.
  std::atomic<uint8_t> touchInjected{0};
  // Dongle-dp: 1 when the desktop is extended (touches then map onto the extended side).
  std::atomic<int> panelMapping{0};
  NotifierSlot mainWindow;

  // --- USB dongle ---------------------------------------------------------------
  // Starts the dongle's TCP side channel towards settings::DongleLink(). Called once
  // from the entry point, never from a constructor; it dials only while the HID link
  // is open.
  void StartDongleSideChannel();
  // Asks the plug thread for a pass (device change, heartbeat seeing the dongle gone).
  void StartDonglePlugThread();
  // One plug pass on the calling thread: after 1 s, a vanished dongle stops the cast,
  // closes the link and posts UWM_DONGLE_REMOVED; a new one is opened, greeted after
  // 100 ms and announced with UWM_DONGLE_ATTACHED.
  void DonglePlugThread();
  // Watches udev for hidraw changes and asks for a plug pass on each.
  bool WatchDongleDevices();
  // Cast notices for the dongle; in TRANSPORT_DONGLE_DP the PC encodes nothing, so
  // these also move the cast state and the touch panel mapping.
  int SendDongleCastStart(uint8_t flag, uint32_t width, uint32_t height);
  int SendDongleCastStop(uint8_t flag);
  // Whether the desktop is extended onto the virtual monitor (the display manager's
  // answer); replaceable until that lands and in tests.
  std::function<bool()> desktopExtended = [] { return false; };
  std::atomic<bool> touchMapsToPanel{false};

  HidClient hidClient;

 private:
  DonglePlugWorker plugWorker_;
  HidPlugMonitor plugMonitor_;
};

}  // namespace tolvane

#pragma once

#include <atomic>

#include "engine/engine_notifier.h"
#include "engine/engine_states.h"

namespace tolvane {

// The one process-wide casting engine. The program owns exactly one (built in main's
// process globals, second after the virtual-monitor record); engine code reaches it
// through CastSession::Get() while it lives.
class CastSession {
 public:
  CastSession();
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
};

}  // namespace tolvane

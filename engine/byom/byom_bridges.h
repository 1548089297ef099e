#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/byom/byom_hooks.h"
#include "engine/byom/camera_bridge.h"
#include "engine/byom/mic_bridge.h"

namespace tolvane {

// BYOM: the panel's camera and microphone offered to this PC's applications. Holds both
// bridges and `byomActive`, and handles the panel's BYOM messages the same way whether they
// came over the network or relayed by the dongle. Payload lengths handed in are those of the
// payload alone: a relay passes the envelope's declared length clamped to what arrived.
class ByomBridges {
 public:
  explicit ByomBridges(ByomHooks hooks);
  ~ByomBridges();
  ByomBridges(const ByomBridges&) = delete;
  ByomBridges& operator=(const ByomBridges&) = delete;

  // The panel's BYOM messages (MSG_CAMERA_QUERY .. MSG_MIC_RELEASED, MSG_BYOM_ENABLE):
  // true when `type` is one of them (handled), false for any other type.
  bool HandleMessage(uint16_t type, const uint8_t* payload, size_t len);

  // MSG_BYOM_ENABLE. Both features on; the threads start the first time. The dongle's relay
  // starts whichever thread does not run, every time.
  void OnByomEnable();
  void OnRelayedByomEnable();
  // The dispatcher's steps for MSG_REVERSE_CONTROL_ALLOWED (after ReverseControlState = 1),
  // MSG_REVERSE_CONTROL_STATE (after ReverseControlState = 2) and the panel's disconnect.
  void OnControlAllowed();
  void OnControlState();
  void OnDisconnected();
  // The panel connected or disconnected: the camera pipeline goes (its sink stays).
  void OnPanelConnectionChanged() { camera_.StopCameraPipeline(); }
  // Program end: both threads stopped and joined.
  void Shutdown();

  int ByomActive() const { return byomActive_.load(); }
  CameraBridge& camera() { return camera_; }
  MicBridge& mic() { return mic_; }

 private:
  void OnCameraQuery(const uint8_t* payload, size_t len);
  void PostTip(const uint8_t* payload, size_t len);
  void RecheckCamera();
  void RecheckMic();
  void PostState();
  void Send(uint16_t type);

  const ByomHooks hooks_;
  std::atomic<int> byomActive_{0};
  CameraBridge camera_;
  MicBridge mic_;
};

}  // namespace tolvane

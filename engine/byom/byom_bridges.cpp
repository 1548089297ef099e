#include "engine/byom/byom_bridges.h"

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/msg_types.h"

namespace tolvane {

ByomBridges::ByomBridges(ByomHooks hooks)
    : hooks_(std::move(hooks)), camera_(hooks_), mic_(hooks_) {}

ByomBridges::~ByomBridges() { Shutdown(); }

void ByomBridges::Shutdown() {
  camera_.StopCameraThread();
  mic_.StopMicThread();
  camera_.StopCameraPipeline();
}

void ByomBridges::Send(uint16_t type) {
  if (hooks_.send) hooks_.send(type, nullptr, 0);
}

bool ByomBridges::HandleMessage(uint16_t type, const uint8_t* payload, size_t len) {
  switch (type) {
    case MSG_CAMERA_QUERY:
      OnCameraQuery(payload, len);
      return true;
    case MSG_BYOM_NOTICE_7012:
    case MSG_BYOM_NOTICE_7015:
    case MSG_BYOM_NOTICE_7025:
    case MSG_MIC_RELEASED:
      PostTip(payload, len);
      return true;
    case MSG_CAMERA_RECHECK:
      RecheckCamera();
      return true;
    case MSG_MIC_RECHECK:
      RecheckMic();
      return true;
    case MSG_CAMERA_VIDEO:
      if (!camera_.CameraReleased()) camera_.PushCameraVideo(payload, len);
      return true;
    case MSG_CAMERA_RELEASED:
      camera_.ShowBlank();
      PostTip(payload, len);
      return true;
    case MSG_MIC_AUDIO:
      mic_.CreateMicDecoder();
      mic_.WriteMicAudio(payload, len);
      return true;
    case MSG_BYOM_ENABLE:
      OnByomEnable();
      return true;
    default:
      return false;
  }
}

void ByomBridges::OnByomEnable() {
  if (hooks_.is64BitSystem && !hooks_.is64BitSystem()) return;
  auto& switches = Engine().buildSwitches;
  switches.SetByomFeatures(true);
  if (switches.byomEnabled.exchange(1) != 0) return;
  const bool camera = camera_.StartCameraThread() || camera_.ThreadRuns();
  const bool mic = switches.micFeature.load() == 0 || mic_.StartMicThread() || mic_.ThreadRuns();
  // A thread the system refused is tried again by the panel's next enable.
  if (!camera || !mic) switches.byomEnabled = 0;
}

void ByomBridges::OnRelayedByomEnable() {
  if (hooks_.is64BitSystem && !hooks_.is64BitSystem()) return;
  Engine().buildSwitches.SetByomFeatures(true);
  camera_.StartCameraThread();
  mic_.StartMicThread();
}

// MSG_CAMERA_QUERY payload: +0 u32 BE value; 1 or more (signed) is acknowledged.
void ByomBridges::OnCameraQuery(const uint8_t* payload, size_t len) {
  wire::Reader reader(payload, payload ? len : 0);
  const auto value = static_cast<int32_t>(reader.Be32());
  if (reader.ok() && value >= 1) Send(MSG_CAMERA_QUERY_ACK);
}

// Notice payload: +0 u32 BE code, a small signed number; a payload too short for it posts
// nothing.
void ByomBridges::PostTip(const uint8_t* payload, size_t len) {
  wire::Reader reader(payload, payload ? len : 0);
  const auto code = static_cast<int32_t>(reader.Be32());
  if (!reader.ok() || !hooks_.mainWindow) return;
  hooks_.mainWindow->Post(UWM_BYOM_TIP, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}

void ByomBridges::PostState() {
  if (hooks_.mainWindow) {
    hooks_.mainWindow->Post(UWM_BYOM_STATE, static_cast<uintptr_t>(byomActive_.load()));
  }
}

void ByomBridges::RecheckCamera() {
  if (camera_.ThreadRuns() && camera_.IsInUse()) Send(MSG_CAMERA_IN_USE);
}

void ByomBridges::RecheckMic() {
  if (mic_.ThreadRuns() && mic_.IsInUse()) Send(MSG_MIC_IN_USE);
}

void ByomBridges::OnControlAllowed() {
  const auto& switches = Engine().buildSwitches;
  if (switches.cameraFeature.load() != 0) {
    byomActive_ = 1;
    RecheckCamera();
  }
  if (switches.micFeature.load() != 0) RecheckMic();
}

void ByomBridges::OnControlState() {
  const auto& switches = Engine().buildSwitches;
  if (switches.micFeature.load() != 0 && mic_.ThreadRuns() && mic_.IsInUse()) PostState();
  if (switches.cameraFeature.load() != 0 && camera_.ThreadRuns()) {
    camera_.ShowBlankIfPipeline();
    if (camera_.IsInUse()) PostState();
  }
}

void ByomBridges::OnDisconnected() {
  Engine().buildSwitches.SetByomFeatures(false);
  byomActive_ = 0;
}

}  // namespace tolvane

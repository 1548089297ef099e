#include "engine/panel/panel_dispatcher.h"

#include "link/capture_settings_record.h"

#include <thread>

#include "engine/cast/cast_session.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "link/byte_order.h"
#include "link/device_registry.h"
#include "link/msg_types.h"
#include "platform/sys/utf16_text.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// The one u32 of a message; false when the payload is shorter.
bool ReadBeU32(const uint8_t* data, size_t size, uint32_t* out) {
  wire::Reader r(data, data != nullptr ? size : 0);
  *out = r.Be32();
  return r.ok();
}

bool IsByomMessage(uint16_t type) {
  switch (type) {
    case MSG_CAMERA_QUERY:
    case MSG_BYOM_NOTICE_7012:
    case MSG_CAMERA_RECHECK:
    case MSG_BYOM_NOTICE_7015:
    case MSG_CAMERA_VIDEO:
    case MSG_CAMERA_RELEASED:
    case MSG_MIC_RECHECK:
    case MSG_BYOM_NOTICE_7025:
    case MSG_MIC_AUDIO:
    case MSG_MIC_RELEASED:
    case MSG_BYOM_ENABLE:
      return true;
    default:
      return false;
  }
}

int CurrentTransport() {
  const CastSession* session = CastSession::Get();
  return session != nullptr ? session->transportMode.load() : TRANSPORT_NETWORK;
}

int CurrentCastState() {
  const CastSession* session = CastSession::Get();
  return session != nullptr ? session->castState.load() : CAST_IDLE;
}

}  // namespace

// Capture settings, 5 x LE i32: reserved | width | height | preset | frame-rate value.
// Sides below 1 mean "keep the size" further down, so only absurd ones are refused;
// 0, -1 and -2 are rate codes and anything below them is no rate at all.
bool CaptureSettingsUsable(const TVClient::CaptureSettings& record) {
  const CaptureSettingsRecord r = ParseCaptureSettingsRecord(record.data(), record.size());
  if (r.rate < -2) return false;
  if (r.preset == 0 &&
      (r.width > PanelDispatcher::kMaxPanelDimension || r.height > PanelDispatcher::kMaxPanelDimension)) {
    return false;
  }
  return true;
}

const char* RefusalTipStringId(uint32_t reason) {
  return reason != 0 ? "STRID_EXIST_DEVICE_REVERSE_PROJECTION" : "STRID_ONLY_SPEAKER";
}

PanelDispatcher::PanelDispatcher(TVClient& client, const NotifierSlot& main_window,
                                 PanelDispatchTarget target)
    : PanelDispatcher(client, main_window, std::move(target), Options()) {}

PanelDispatcher::PanelDispatcher(TVClient& client, const NotifierSlot& main_window,
                                 PanelDispatchTarget target, Options options)
    : client_(client), main_window_(main_window), target_(std::move(target)), options_(options) {
  client_.SetHandler([this](TVClient&, const LinkMessage& m) { OnReceive(m); });
  client_.SetConnectFailedHandler([this] { Post(UWM_CONNECT_FAILED); });
}

PanelDispatcher::~PanelDispatcher() {
  client_.Close(true);
  client_.SetHandler(nullptr);
  client_.SetConnectFailedHandler(nullptr);
}

void PanelDispatcher::OnReceive(const LinkMessage& m) {
  const uint8_t* d = m.data;
  const size_t n = d != nullptr && m.length > 0 ? static_cast<size_t>(m.length) : 0;
  if (m.event) {
    switch (m.type) {
      case MSG_CONNECTED: return OnConnected();
      case MSG_DISCONNECTED: return OnDisconnected();
      case MSG_REHELLO: client_.SendHello(); return;
      default: return;
    }
  }
  if (IsByomMessage(m.type)) {
    if (target_.byomMessage) target_.byomMessage(m.type, d, n);
    return;
  }
  switch (m.type) {
    case MSG_SCREEN_CODE: return OnScreenCode(d, n);
    case MSG_RECEIVER_VERSION:
      if (n >= 4) client_.SetPanelConnected(true);
      return;
    case MSG_REVERSE_STOP: return OnReverseStop();
    case MSG_REVERSE_REFUSED: return OnReverseRefused(d, n);
    case MSG_REVERSE_CONTROL_STATE: return OnControlState(d, n);
    case MSG_RECEIVER_LOCKED: return OnReceiverLocked();
    case MSG_REVERSE_CONTROL_ALLOWED: return OnControlAllowed();
    case MSG_SENDER_LIST: client_.SetSenderList(ParseSenderList(d, n)); return;
    case MSG_SNAPSHOT_SWITCH: return OnSwitch(client_.snapshot, d, n);
    case MSG_SPEECH_SWITCH: return OnSwitch(client_.speech, d, n);
    case MSG_SPLIT_SWITCH: return OnSwitch(client_.split, d, n);
    case MSG_RECEIVER_SCREEN_SIZE: return OnScreenSize(d, n);
    case MSG_VIDEO_FRAME:
      if (n > 0 && target_.pushReverseVideo) target_.pushReverseVideo(d, n);
      return;
    case MSG_AUDIO_FRAME:
      if (n > 0 && target_.playReverseAudio) target_.playReverseAudio(d, n);
      return;
    case MSG_REMOTE_START: return Post(UWM_REMOTE_START, 0, ClientParam());
    case MSG_REMOTE_STOP: return Post(UWM_STOP_CASTING, 0, ClientParam());
    case MSG_CAPTURE_SETTINGS: return OnCaptureSettings(d, n);
    case MSG_KEY: return OnKey(d, n);
    case MSG_TOUCH_DOWN:
    case MSG_TOUCH_MOVE:
    case MSG_TOUCH_UP: return OnTouch(m.type, d, n);
    case MSG_RECEIVER_LEVEL: return OnReceiverLevel(d, n);
    default: return;  // MSG_RECEIVER_NAME, the moderator's file types and anything unknown
  }
}

// --- Connection ---------------------------------------------------------------------

// Control is the permission of one panel on one connection: a panel lost, or the next one
// connected, has not given it.
void PanelDispatcher::OnConnected() {
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  client_.SendHello();
  client_.OnPanelConnected();
  Post(UWM_RECEIVER_CONNECTED, 0, ClientParam());
}

void PanelDispatcher::OnDisconnected() {
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  if (target_.byomDisconnected) target_.byomDisconnected();
  client_.OnPanelDisconnected();
  Post(UWM_RECEIVER_DISCONNECTED, 0, ClientParam());
}

// The code is UTF-8 text without a terminator; six characters are kept.
void PanelDispatcher::OnScreenCode(const uint8_t* data, size_t size) {
  std::u16string code = utf16::FromUtf8(data, size, TVClient::kCodeUnits);
  client_.SetCastingCode(code);
  const sockaddr_in address = client_.connected_address();
  if (target_.storeDeviceCode) {
    target_.storeDeviceCode(address, code);
  } else {
    DeviceRegistry::Instance().StoreDeviceCode(address, code);
  }
  Post(UWM_SCREEN_CODE_REQUIRED, 0, ClientParam());
}

// --- Reverse projection -----------------------------------------------------------

void PanelDispatcher::OnReverseStop() {
  if (target_.stopReverseProjection) target_.stopReverseProjection();
  Post(UWM_REVERSE_STOPPED);
}

void PanelDispatcher::OnReverseRefused(const uint8_t* data, size_t size) {
  uint32_t reason = 0;
  if (!ReadBeU32(data, size, &reason)) return;
  Post(UWM_REVERSE_BUTTON_RESET);
  if (target_.showRefusalTip) target_.showRefusalTip(reason);
}

// The panel took control back; value 0 also ends the reverse picture.
void PanelDispatcher::OnControlState(const uint8_t* data, size_t size) {
  uint32_t value = 0;
  if (!ReadBeU32(data, size, &value)) return;
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  uint8_t touch_events[4];
  wire::WriteBe32(touch_events, 0);
  Reply(MSG_POINTER_MODE, touch_events, sizeof touch_events);
  if (value == 0) {
    if (target_.stopReverseProjection) target_.stopReverseProjection();
    Post(UWM_REVERSE_STOPPED);
    Reply(MSG_REVERSE_STOP);
  }
  if (target_.byomControlState) target_.byomControlState();
}

void PanelDispatcher::OnControlAllowed() {
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  if (target_.resendReverseRequest) target_.resendReverseRequest();
  if (target_.byomControlAllowed) target_.byomControlAllowed();
}

// The panel's screen size opens the viewer. Not while this PC casts: the reverse state
// would overwrite the running cast's. A side below 1 is the panel's screen gone: the
// viewer and its sound end, and the window hears the projection stopped.
void PanelDispatcher::OnScreenSize(const uint8_t* data, size_t size) {
  wire::Reader r(data, data != nullptr ? size : 0);
  const auto width = static_cast<int32_t>(r.Be32());
  const auto height = static_cast<int32_t>(r.Be32());
  if (!r.ok() || width > kMaxPanelDimension || height > kMaxPanelDimension) {
    Trace("panel: screen size %dx%d ignored", width, height);
    return;
  }
  if (width < 1 || height < 1) {
    Trace("panel: screen size %dx%d ends the reverse projection", width, height);
    return OnReverseStop();
  }
  if (CurrentCastState() == CAST_ACTIVE) {
    Trace("panel: screen size ignored while casting");
    return;
  }
  if (target_.startReverseProjection) target_.startReverseProjection(width, height);
  if (target_.createReverseAudio) target_.createReverseAudio();
  Post(UWM_REVERSE_STARTED);
}

// --- Cast ------------------------------------------------------------------------

void PanelDispatcher::OnReceiverLocked() {
  if (target_.signalFirstFrame) target_.signalFirstFrame();
  std::this_thread::sleep_for(options_.locked_delay);
  Post(UWM_RECEIVER_LOCKED);
}

// A short record updates the front of the held one. A record no capture could follow is
// not applied, but it still answers the first frame's wait.
void PanelDispatcher::OnCaptureSettings(const uint8_t* data, size_t size) {
  const TVClient::CaptureSettings merged = client_.MergeCaptureSettings(data, size);
  if (CaptureSettingsUsable(merged)) {
    client_.SetCaptureSettings(merged);
    Post(UWM_CAPTURE_SETTINGS, 0, static_cast<intptr_t>(merged.size()),
         std::vector<uint8_t>(merged.begin(), merged.end()));
  } else {
    Trace("panel: capture settings not applied");
  }
  if (target_.signalFirstFrame) target_.signalFirstFrame();
}

void PanelDispatcher::OnSwitch(std::atomic<uint8_t>& flag, const uint8_t* data, size_t size) {
  uint32_t value = 0;
  if (ReadBeU32(data, size, &value)) flag = value != 0 ? 1 : 0;
}

void PanelDispatcher::OnReceiverLevel(const uint8_t* data, size_t size) {
  uint32_t value = 0;
  if (!ReadBeU32(data, size, &value)) return;
  auto& level = Engine().receiverSoftwareLevel;
  level = ReceiverLevelFromMessage(value, level.load());
}

// --- Input -----------------------------------------------------------------------

void PanelDispatcher::OnTouch(uint16_t type, const uint8_t* data, size_t size) {
  InputEventRecord record;
  if (!ParseInputEventRecord(data, size, &record)) return;
  if (target_.panelTouch) target_.panelTouch(type, record);
}

void PanelDispatcher::OnKey(const uint8_t* data, size_t size) {
  uint32_t code = 0;
  if (!ParseKeyCode(data, size, &code)) return;
  if (target_.panelKey) target_.panelKey(code);
}

// --- Out -------------------------------------------------------------------------

int32_t PanelDispatcher::Reply(uint16_t type, const uint8_t* data, int32_t size) {
  if (target_.sendToReceiver) {
    return target_.sendToReceiver(type, data, size < 0 ? 0 : static_cast<size_t>(size));
  }
  if (CurrentTransport() != TRANSPORT_NETWORK) return -1;
  return client_.Send(type, data, size);
}

void PanelDispatcher::Post(unsigned message, uintptr_t wParam, intptr_t lParam,
                           std::vector<uint8_t> data) const {
  main_window_.Post(message, wParam, lParam, std::move(data));
}

}  // namespace tolvane

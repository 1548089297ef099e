#include "engine/dongle/dongle_command_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/panel/panel_dispatcher.h"
#include "link/byte_order.h"
#include "link/capture_settings_record.h"
#include "link/dongle_commands.h"
#include "link/msg_types.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// The first u32 of a payload in the panel's order; a shorter payload reads zero-extended.
uint32_t PayloadBe32(const uint8_t* payload, size_t size) {
  uint8_t word[4] = {0, 0, 0, 0};
  if (payload != nullptr) std::memcpy(word, payload, std::min<size_t>(size, 4));
  return wire::ReadBe32(word);
}

uint32_t PayloadLe32(const uint8_t* payload, size_t size) {
  uint8_t word[4] = {0, 0, 0, 0};
  if (payload != nullptr) std::memcpy(word, payload, std::min<size_t>(size, 4));
  return wire::ReadLe32(word);
}

// Six little-endian i32, zero-extended: command | width | height | preset | rate step | -.
struct ShareCommand {
  int32_t command = 0, width = 0, height = 0, preset = 0, step = 0;
};

ShareCommand ReadShareCommand(const uint8_t* record, size_t size) {
  uint8_t bytes[DongleCommandHandlers::kShareCommandSize] = {};
  if (record != nullptr) std::memcpy(bytes, record, std::min(size, sizeof bytes));
  ShareCommand c;
  c.command = static_cast<int32_t>(wire::ReadLe32(bytes));
  c.width = static_cast<int32_t>(wire::ReadLe32(bytes + 4));
  c.height = static_cast<int32_t>(wire::ReadLe32(bytes + 8));
  c.preset = static_cast<int32_t>(wire::ReadLe32(bytes + 12));
  c.step = static_cast<int32_t>(wire::ReadLe32(bytes + 16));
  return c;
}

bool IsByomRelay(uint32_t type) {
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
      return true;
    default:
      return false;
  }
}

constexpr int32_t kMaxScreenSide = 8192;

// The dongle passes on what the panel asked for; a size or rate no capture could follow
// is not applied, as on the network path.
bool PresetUsable(int32_t width, int32_t height, int32_t preset, int32_t rate) {
  TVClient::CaptureSettings record{};
  int32_t fields[5] = {0, width, height, preset, rate};
  for (size_t i = 0; i < 5; ++i) wire::WriteLe32(record.data() + 4 * i, static_cast<uint32_t>(fields[i]));
  return CaptureSettingsUsable(record);
}

}  // namespace

DongleCommandHandlers::DongleCommandHandlers(DongleController& controller)
    : controller_(controller), reopenWorker_([this] { controller_.ReopenLink(); }) {
  controller_.SetReopenRequest([this] { reopenWorker_.Request(); });
}

DongleCommandHandlers::~DongleCommandHandlers() { Unregister(); }

void DongleCommandHandlers::Register() {
  HidClient& link = controller_.link();
  auto bind = [this](int (DongleCommandHandlers::*handler)(const uint8_t*, size_t)) {
    return [this, handler](void*, HidClient*, int, const uint8_t* payload, int length) {
      return (this->*handler)(payload, length > 0 ? static_cast<size_t>(length) : 0);
    };
  };
  link.RegisterHandler(HID_CMD_STATUS, bind(&DongleCommandHandlers::OnDongleStatus));
  link.RegisterHandler(HID_CMD_ECHO, bind(&DongleCommandHandlers::OnDongleEcho));
  link.RegisterHandler(HID_CMD_SHARE_COMMAND, bind(&DongleCommandHandlers::OnDongleShareCommand));
  link.RegisterHandler(HID_CMD_RELAY,
                       [this](void*, HidClient*, int command, const uint8_t* payload, int length) {
                         return OnDongleRelay(command, payload,
                                              length > 0 ? static_cast<size_t>(length) : 0);
                       });
  link.RegisterHandler(HID_CMD_TOUCH, bind(&DongleCommandHandlers::OnDongleTouch));
  link.RegisterHandler(HID_CMD_CAPTURE_SETTINGS,
                       bind(&DongleCommandHandlers::OnDongleCaptureSettings));
  registered_ = true;
}

void DongleCommandHandlers::RemoveStatusHandler() { controller_.link().RemoveHandler(HID_CMD_STATUS); }

void DongleCommandHandlers::Unregister() {
  if (registered_) {
    HidClient& link = controller_.link();
    for (int command : {HID_CMD_STATUS, HID_CMD_ECHO, HID_CMD_SHARE_COMMAND, HID_CMD_RELAY,
                        HID_CMD_TOUCH, HID_CMD_CAPTURE_SETTINGS}) {
      link.RemoveHandler(command);
    }
    registered_ = false;
  }
  // A handler already running may still start these; the link's dispatch copies the
  // handler out, so the owner stops the link's threads before this object goes.
  reopenWorker_.Stop();
  JoinInvitation();
}

void DongleCommandHandlers::JoinInvitation() {
  std::lock_guard<std::mutex> lock(invitationMutex_);
  if (invitation_.joinable()) invitation_.join();
}

// --- Status, echo, share commands, capture settings, touch --------------------------

int DongleCommandHandlers::OnDongleStatus(const uint8_t* record, size_t size) {
  controller_.OnDongleStatus(record, size);
  return 0;
}

int DongleCommandHandlers::OnDongleEcho(const uint8_t* record, size_t size) {
  // The dongle's echoes fit one report; a longer record is cut to the buffer.
  const size_t length = std::min(size, kEchoBufferSize);
  std::vector<uint8_t> echo(kEchoBufferSize, 0);
  if (record != nullptr) std::memcpy(echo.data(), record, length);
  if (wire::ReadLe32(&echo[8]) != 0) {
    Trace("ECHO USED: %d", static_cast<int>(static_cast<uint32_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()) -
                           wire::ReadLe32(&echo[16])));
    return 0;
  }
  wire::WriteLe32(&echo[8], wire::ReadLe32(&echo[4]));
  controller_.link().Send(HID_CMD_ECHO, echo.data(), static_cast<int>(length));
  return 0;
}

int DongleCommandHandlers::OnDongleShareCommand(const uint8_t* record, size_t size) {
  uint8_t ready = 1;
  if (!controller_.shareToggleReady.compare_exchange_strong(ready, 0)) return 0;
  const ShareCommand c = ReadShareCommand(record, size);
  const DongleHooks& hooks = controller_.hooks();
  if (hooks.setResolutionPreset && PresetUsable(c.width, c.height, c.preset, c.step)) {
    hooks.setResolutionPreset(c.width, c.height, c.preset, c.step);
  }
  switch (c.command) {
    case -1:
      controller_.shareToggleReady = 1;
      controller_.ToggleShare(-1);
      break;
    case MSG_REMOTE_START:
      StartInvitation();
      break;
    case MSG_REMOTE_STOP:
      if (controller_.LastStatus().dp != 0) {
        controller_.shareToggleReady = 1;
        controller_.ToggleShare(0);
      } else if (hooks.castState && hooks.castState() == CAST_ACTIVE && hooks.stopCasting) {
        hooks.stopCasting(0);
      }
      break;
    default:
      break;
  }
  return 0;
}

void DongleCommandHandlers::StartInvitation() {
  std::lock_guard<std::mutex> lock(invitationMutex_);
  // The previous invitation has decided by now (shareToggleReady let this one in).
  if (invitation_.joinable()) invitation_.join();
  if (!StartThread(invitation_, [this] { InvitationWaitThread(); }, "invitation")) {
    controller_.shareToggleReady = 1;  // nothing decides this one: the next may come in
  }
}

void DongleCommandHandlers::InvitationWaitThread() {
  if (controller_.LastStatus().dp != 0) {
    controller_.shareToggleReady = 1;
    controller_.ToggleShare(-1);
  } else {
    controller_.HandleShareRequest(0);
  }
}

int DongleCommandHandlers::OnDongleCaptureSettings(const uint8_t* record, size_t size) {
  const DongleHooks& hooks = controller_.hooks();
  if (hooks.signalFirstFrame) hooks.signalFirstFrame();
  const CaptureSettingsRecord r =
      ParseCaptureSettingsRecord(record, record != nullptr ? std::min(size, kCaptureSettingsSize) : 0);
  if (hooks.setResolutionPreset && PresetUsable(r.width, r.height, r.preset, r.rate)) {
    hooks.setResolutionPreset(r.width, r.height, r.preset, r.rate);
  }
  return 0;
}

// Zero-extended like the other records; the injector runs the dongle's long press.
int DongleCommandHandlers::OnDongleTouch(const uint8_t* record, size_t size) {
  uint8_t bytes[kDongleTouchRecordSize] = {};
  if (record != nullptr) std::memcpy(bytes, record, std::min(size, sizeof bytes));
  DongleTouchRecord touch;
  if (!ParseDongleTouchRecord(bytes, sizeof bytes, &touch)) return 0;
  if (touch.type != MSG_TOUCH_DOWN && touch.type != MSG_TOUCH_MOVE && touch.type != MSG_TOUCH_UP) {
    return 0;
  }
  if (controller_.hooks().touch) controller_.hooks().touch(touch);
  return 0;
}

// --- Relayed panel messages -----------------------------------------------------------

// DongleEnvelope {u32 LE type, u32 LE length, payload}. The payload is what the length
// says, but never more than arrived.
int DongleCommandHandlers::OnDongleRelay(int command, const uint8_t* envelope, size_t size) {
  if (command != HID_CMD_RELAY || envelope == nullptr || size < 8) return 0;
  const uint32_t type = wire::ReadLe32(envelope);
  const size_t n = std::min<size_t>(wire::ReadLe32(envelope + 4), size - 8);
  const uint8_t* p = envelope + 8;
  const DongleHooks& hooks = controller_.hooks();
  if (IsByomRelay(type)) {
    if (hooks.byomMessage) hooks.byomMessage(static_cast<uint16_t>(type), p, n);
    return 0;
  }
  switch (type) {
    case MSG_RECEIVER_VERSION:
      if (hooks.setPanelConnected) hooks.setPanelConnected(true);
      break;
    case MSG_REVERSE_STOP:
      controller_.StopReverseShare();
      break;
    case MSG_REVERSE_REFUSED:
      controller_.SetReverseBoxSelected(false);
      controller_.ShowTip(PayloadBe32(p, n) != 0 ? DongleTip::kOtherDeviceRefusal
                                                 : DongleTip::kSpeakerOnlyRefusal);
      break;
    case MSG_REVERSE_CONTROL_STATE:
      OnControlState(PayloadBe32(p, n));
      break;
    case MSG_RECEIVER_LOCKED:
      if (hooks.signalFirstFrame) hooks.signalFirstFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockedDelayMs));
      if (hooks.post) hooks.post(UWM_RECEIVER_LOCKED, 0);
      break;
    case MSG_DONGLE_RECEIVER_NAME:
      if (hooks.setPanelConnected) hooks.setPanelConnected(true);
      controller_.SetReceiverName(p, std::min(n, kReceiverNameLimit));
      break;
    case MSG_REVERSE_CONTROL_ALLOWED:
      Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
      if (hooks.resendReverseRequest) hooks.resendReverseRequest();
      if (hooks.byomControlAllowed) hooks.byomControlAllowed();
      break;
    case MSG_RECEIVER_SCREEN_SIZE:
      OnScreenSize(p, n);
      break;
    case MSG_VIDEO_FRAME:
      if (n > 0 && hooks.pushReverseVideo) hooks.pushReverseVideo(p, n);
      break;
    case MSG_KEY:
      if (hooks.key) hooks.key(PayloadLe32(p, n));
      break;
    case MSG_RECEIVER_LEVEL: {
      auto& level = Engine().receiverSoftwareLevel;
      level = ReceiverLevelFromMessage(PayloadBe32(p, n), level.load());
      break;
    }
    case MSG_BYOM_ENABLE:
      if (hooks.byomEnable) hooks.byomEnable();
      break;
    default:
      break;
  }
  return 0;
}

// The panel took control back; value 0 also ends the reverse picture on the panel (the
// local pipeline stays until the panel's own stop arrives).
void DongleCommandHandlers::OnControlState(uint32_t value) {
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  const DongleHooks& hooks = controller_.hooks();
  const bool dp = hooks.transportMode && hooks.transportMode() == TRANSPORT_DONGLE_DP;
  if (!dp) {
    uint8_t pointer[4];
    wire::WriteBe32(pointer, 0);
    Reply(MSG_POINTER_MODE, pointer, sizeof pointer);
  }
  if (value == 0) Reply(MSG_REVERSE_STOP);
  if (hooks.byomControlState) hooks.byomControlState();
}

void DongleCommandHandlers::OnScreenSize(const uint8_t* payload, size_t size) {
  if (size < 8) return;
  const auto width = static_cast<int32_t>(wire::ReadBe32(payload));
  const auto height = static_cast<int32_t>(wire::ReadBe32(payload + 4));
  if (width > kMaxScreenSide || height > kMaxScreenSide) {
    Trace("dongle: screen size %dx%d ignored", width, height);
    return;
  }
  const DongleHooks& hooks = controller_.hooks();
  if (width < 1 || height < 1) {
    // The panel's screen gone: the viewer ends, and the box offers a start again.
    Trace("dongle: screen size %dx%d ends the reverse projection", width, height);
    if (hooks.stopReverseProjection) hooks.stopReverseProjection();
    controller_.SetReverseBoxSelected(false);
    controller_.ApplyControls(
        {DongleControlChange{DongleControl::kReverseBox, DongleControlOp::kTextId, 0,
                             "STRID_RSHARE_START"},
         DongleControlChange{DongleControl::kReverseBox, DongleControlOp::kSelectSilently, 0, {}}});
    return;
  }
  if (hooks.startReverseProjection) hooks.startReverseProjection(width, height);
  controller_.SetReverseBoxSelected(true);
  controller_.ApplyControls(
      {DongleControlChange{DongleControl::kReverseBox, DongleControlOp::kEnable, 1, {}},
       DongleControlChange{DongleControl::kReverseBox, DongleControlOp::kSelectSilently, 1, {}}});
}

void DongleCommandHandlers::Reply(uint32_t type, const uint8_t* payload, int size) {
  controller_.link().SendEnvelope(type, payload, size);
}

}  // namespace tolvane

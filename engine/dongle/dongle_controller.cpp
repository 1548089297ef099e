#include "engine/dongle/dongle_controller.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

using Op = DongleControlOp;
using Ctl = DongleControl;

DongleControlChange Change(Ctl control, Op op, int value, std::string text = {}) {
  return DongleControlChange{control, op, value, std::move(text)};
}

bool LowLevel() {
  const int level = Engine().receiverSoftwareLevel.load();
  return level == 0 || level == 3;
}

// "btn_share_start" shown and disabled, "btn_share_stop" hidden, "btn_rshare_start" disabled.
void AddIdleOff(std::vector<DongleControlChange>& c) {
  c.push_back(Change(Ctl::kShareStart, Op::kShow, 1));
  c.push_back(Change(Ctl::kShareStart, Op::kEnable, 0));
  c.push_back(Change(Ctl::kShareStop, Op::kShow, 0));
  c.push_back(Change(Ctl::kReverseBox, Op::kEnable, 0));
}

}  // namespace

DongleController::DongleController(HidClient& link, DongleHooks hooks)
    : link_(link), hooks_(std::move(hooks)) {}

void DongleController::AttachWindow(std::shared_ptr<DongleWindow> window) {
  std::lock_guard<std::mutex> lock(windowMutex_);
  window_ = std::move(window);
}

std::shared_ptr<DongleWindow> DongleController::Window() const {
  std::lock_guard<std::mutex> lock(windowMutex_);
  return window_;
}

std::atomic<int>* DongleController::MonitorEnsured() const {
  const auto window = Window();
  return window ? &window->VirtualMonitorEnsured() : const_cast<std::atomic<int>*>(&ownMonitorEnsured_);
}

void DongleController::ApplyControls(std::vector<DongleControlChange> changes) {
  if (auto window = Window()) window->ApplyControls(std::move(changes));
}

void DongleController::ShowTip(DongleTip tip) {
  if (auto window = Window()) window->ShowTip(tip);
}

void DongleController::StartPairingTimer() {
  if (auto window = Window()) window->StartPairingTimer();
}

void DongleController::KillPairingTimer() {
  if (auto window = Window()) window->KillPairingTimer();
}

DongleStatus DongleController::LastStatus() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return ReadDongleStatus(lastDongleStatus_);
}

std::string DongleController::ReceiverName() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return receiverName_;
}

void DongleController::SetReceiverName(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(recordMutex_);
  const auto* text = reinterpret_cast<const char*>(data);
  receiverName_.assign(text, data != nullptr ? strnlen(text, std::min<size_t>(size, 128)) : 0);
}

int DongleController::CastStateNow() const { return hooks_.castState ? hooks_.castState() : CAST_IDLE; }
bool DongleController::Casting() const { return CastStateNow() == CAST_ACTIVE; }
bool DongleController::ReverseShown() const { return hooks_.reverseShown && hooks_.reverseShown(); }

void DongleController::SendEnvelope(uint32_t type) {
  if (link_.IsOpen()) link_.SendEnvelope(type, nullptr, 0);
}

// --- The window's operations ------------------------------------------------------

void DongleController::OnLayoutReady() {
  UpdateConnectionState();
  if (hooks_.prepareRecorder) hooks_.prepareRecorder();
  StartPairingTimer();
  pairingTimerRunning = 1;
}

void DongleController::UpdateConnectionState() {
  std::vector<DongleControlChange> c;
  const int pair = autoPairState.load();
  if (pair == 16) {
    KillPairingTimer();
    pairingTimerRestarted = 0;
    pairingTimerRunning = 0;
    c.push_back(Change(Ctl::kStatusPages, Op::kPage, kPaired));
    return ApplyControls(std::move(c));
  }
  if ((pair == 18 || pair == 19) && pairingTimerRestarted.load() == 0) {
    if (pair == 18) {
      pairingTimerRestarted = 1;
      StartPairingTimer();
      pairingTimerRunning = 1;
      dongleNotConnected = 0;
      c.push_back(Change(Ctl::kStatusPages, Op::kPage, kPairing));
    } else {
      c.push_back(Change(Ctl::kStatusPages, Op::kPage, kPairingFailed));
    }
    return ApplyControls(std::move(c));
  }
  // Started for the dongle without one plugged in: nothing can be reached, and the page
  // says what is missing. The link opens (and this runs again) when one is plugged in.
  if (!link_.IsOpen() && !link_.FindDongle(nullptr)) {
    noDongleShown_ = true;
    c.push_back(Change(Ctl::kStatusPages, Op::kPage, kNotConnected));
    c.push_back(Change(Ctl::kNotConnectedTitle, Op::kTextId, 0, "STRID_HID_NO_DONGLE"));
    c.push_back(Change(Ctl::kNotConnectedText, Op::kTextId, 0, "STRID_HID_NO_DONGLE_TIP"));
    c.push_back(Change(Ctl::kTopContainer, Op::kBackground, 0, "bg0.png"));
    // The dongle's button instructions wait for a dongle.
    for (Ctl guide : {Ctl::kGuide1, Ctl::kGuide3, Ctl::kGuide4}) {
      c.push_back(Change(guide, Op::kShow, 0));
    }
    AddIdleOff(c);
    return ApplyControls(std::move(c));
  }
  if (dongleNotConnected.load() != 0) {
    c.push_back(Change(Ctl::kStatusPages, Op::kPage, kNotConnected));
    c.push_back(Change(Ctl::kNotConnectedTitle, Op::kTextId, 0, "STRID_HID_NOT_CONNECTED"));
    c.push_back(Change(Ctl::kNotConnectedText, Op::kTextId, 0, "STRID_HID_NOT_CONNECTED_TIP"));
    c.push_back(Change(Ctl::kTopContainer, Op::kBackground, 0, "bg0.png"));
    if (hooks_.setPanelConnected) hooks_.setPanelConnected(false);
    AddIdleOff(c);
  } else if (dongleConnection.load() != 0) {
    c.push_back(Change(Ctl::kReverseBox, Op::kEnable, 1));
    if (Casting()) {
      c.push_back(Change(Ctl::kStatusPages, Op::kPage, kCasting));
      c.push_back(Change(Ctl::kTopContainer, Op::kBackground, 0, "bg_ing.png"));
      c.push_back(Change(Ctl::kShareStop, Op::kEnable, 1));
      c.push_back(Change(Ctl::kShareStop, Op::kShow, 1));
      c.push_back(Change(Ctl::kShareStart, Op::kShow, 0));
    } else {
      c.push_back(Change(Ctl::kStatusPages, Op::kPage, kConnected));
      c.push_back(Change(Ctl::kTopContainer, Op::kBackground, 0, "bg0.png"));
      if (hooks_.setPanelConnected) hooks_.setPanelConnected(true);
      c.push_back(Change(Ctl::kShareStart, Op::kEnable, 1));
      c.push_back(Change(Ctl::kShareStart, Op::kShow, 1));
      c.push_back(Change(Ctl::kShareStop, Op::kShow, 0));
    }
  } else {
    c.push_back(Change(Ctl::kStatusPages, Op::kPage, kReady));
    c.push_back(Change(Ctl::kTopContainer, Op::kBackground, 0, "bg0.png"));
    AddIdleOff(c);
  }
  ApplyControls(std::move(c));
}

// The extended monitor refused: a toast or a box says why.
bool DongleController::ExtendRefused(const DongleStatus& status) {
  if (Engine().extendActive.load() == 0) return false;
  if (LowLevel()) {
    ShowTip(DongleTip::kEditionToast);
  } else if (status.dp != 0) {
    ShowTip(DongleTip::kMonitorKindBox);
  } else if (MonitorEnsured()->load() == 0 && Engine().secondOutputState.load() != kSecondOutputDone) {
    ShowTip(DongleTip::kDriverBox);
  } else {
    return false;
  }
  return true;
}

void DongleController::ToggleShare(int startAllowed) {
  const DongleStatus status = LastStatus();
  if (status.connection == 0 || Engine().dongleStatusBits.load() != 0 ||
      shareToggleReady.load() == 0) {
    return;
  }
  if (ExtendRefused(status)) return;
  if (LowLevel() && Engine().shareType.load() == SHARE_WINDOW) {
    ShowTip(DongleTip::kEditionToast);
    return;
  }
  // The one guard against overlapping toggles (buttons on the UI, commands on the
  // dongle's threads): whoever takes it decides.
  uint8_t ready = 1;
  if (!shareToggleReady.compare_exchange_strong(ready, 0)) return;
  if (status.shareCtl == 1) {
    StopSharingFromDongle(status);
  } else if (status.shareCtl == 0 && startAllowed != 0) {
    if (ReverseShown() || reverseBoxSelected_.load()) {
      ShowTip(DongleTip::kReverseRunning);
    } else {
      StartSharing(status);
    }
  }
  shareToggleReady = 1;
}

void DongleController::StopSharingFromDongle(const DongleStatus& status) {
  if (status.dp != 0) {
    if (hooks_.sendCastStop) {
      hooks_.sendCastStop(1);
    } else {
      link_.SendCastStop(1);
    }
    return;
  }
  if (!Casting()) return;
  ApplyControls({Change(Ctl::kShareStart, Op::kShow, 1), Change(Ctl::kShareStart, Op::kEnable, 1),
                 Change(Ctl::kShareStop, Op::kShow, 0)});
  if (hooks_.stopCasting) hooks_.stopCasting(1);
  if (hooks_.enableVirtualMonitor) hooks_.enableVirtualMonitor(false);
}

void DongleController::StartSharing(const DongleStatus& status) {
  if (status.dp != 0) {
    if (hooks_.sendCastStart) {
      hooks_.sendCastStart(1, 1920, 1080);
    } else {
      link_.SendCastStart(1, 1920, 1080);
    }
    ApplyControls({Change(Ctl::kShareStart, Op::kShow, 0), Change(Ctl::kShareStop, Op::kShow, 1),
                   Change(Ctl::kShareStop, Op::kEnable, 1)});
    return;
  }
  if (CastStateNow() != CAST_IDLE) return;
  if (extendOptionSelected_.load()) {
    uint8_t ensured[4];
    wire::WriteLe32(ensured, static_cast<uint32_t>(MonitorEnsured()->load()));
    link_.Send(HID_CMD_EXTEND, ensured, sizeof ensured);
    Engine().extendActive = 1;
    if (hooks_.enableVirtualMonitor) hooks_.enableVirtualMonitor(true);
    if (!(hooks_.findVirtualMonitor && hooks_.findVirtualMonitor()) && hooks_.extendDesktop) {
      hooks_.extendDesktop();
    }
  } else if (desktopOptionSelected_.load()) {
    if (hooks_.enableVirtualMonitor) hooks_.enableVirtualMonitor(false);
  }
  if (hooks_.startCasting) hooks_.startCasting(1);
  ApplyControls({Change(Ctl::kShareStart, Op::kShow, 0), Change(Ctl::kShareStop, Op::kShow, 1)});
}

void DongleController::ToggleReverseShare() {
  uint8_t shown = 1;
  if (!Engine().viewerShown.compare_exchange_strong(shown, 0)) return;
  if (auto window = Window()) {
    window->PostDelayed([] { Engine().viewerShown = 1; }, kReverseRearmMs);
  }
  const DongleStatus status = LastStatus();
  if (Casting()) {
    reverseBoxSelected_ = false;
    ApplyControls({Change(Ctl::kReverseBox, Op::kSelectSilently, 0),
                   Change(Ctl::kReverseBox, Op::kTextId, 0, "STRID_RSHARE_START")});
    ShowTip(DongleTip::kExitMirror);
    return;
  }
  if (status.dp != 0 && status.shareCtl == 1) {
    ShowTip(DongleTip::kExitMirror);
    return;
  }
  SendEnvelope(MSG_REVERSE_START);
}

void DongleController::StopReverseShare() {
  if (hooks_.stopReverseProjection) hooks_.stopReverseProjection();
  SendEnvelope(MSG_REVERSE_STOP);
  reverseBoxSelected_ = false;
  ApplyControls({Change(Ctl::kReverseBox, Op::kTextId, 0, "STRID_RSHARE_START"),
                 Change(Ctl::kReverseBox, Op::kEnable, 1),
                 Change(Ctl::kReverseBox, Op::kSelectSilently, 0)});
}

void DongleController::OnReverseBoxUnselected() {
  reverseBoxSelected_ = false;
  ApplyControls({Change(Ctl::kReverseBox, Op::kTextId, 0, "STRID_RSHARE_START")});
  if (Engine().viewerShown.load() == 0) return;
  if (auto window = Window()) {
    window->PostDelayed([this] { SendEnvelope(MSG_REVERSE_STOP); }, kReverseStopDelayMs);
  }
}

void DongleController::OnPairingTimer() {
  // One evaluation at a time, so the pages reach the window in the order they were chosen.
  std::lock_guard<std::mutex> serial(statusMutex_);
  dongleNotConnected = 1;
  pairingTimerRunning = 0;
  UpdateConnectionState();
  if (auto window = Window()) window->Repaint();
}

bool DongleController::StartRefusedByLevel() {
  const int type = Engine().shareType.load();
  return LowLevel() && (type == SHARE_EXTEND || type == SHARE_WINDOW);
}

bool DongleController::ReverseRefusedByLevel() { return LowLevel(); }

const char* DongleController::ByomTip(intptr_t code) const {
  return ByomTipStringId(code, Engine().reverseControlState.load());
}

void DongleController::OnDongleAttached() {
  StartPairingTimer();
  // Leaves the no-dongle page, in order with the status records that now arrive. A timer
  // that ran out without a dongle said nothing about this one: it gets its own 45 s.
  std::lock_guard<std::mutex> serial(statusMutex_);
  if (!noDongleShown_.exchange(false)) return;
  dongleNotConnected = 0;
  pairingTimerRunning = 1;
  ApplyControls({Change(Ctl::kGuide1, Op::kShow, 1), Change(Ctl::kGuide3, Op::kShow, 1),
                 Change(Ctl::kGuide4, Op::kShow, 1)});
  UpdateConnectionState();
}

void DongleController::OnCaptureSource(uintptr_t source) {
  uint8_t kind[4];
  wire::WriteLe32(kind, SourceKindForCaptureSource(source));
  link_.Send(HID_CMD_SOURCE_KIND, kind, sizeof kind);
}

void DongleController::OnClosing(int wait_ms) {
  if (hooks_.stopCasting) hooks_.stopCasting(0);
  const uint8_t closing = '1';
  link_.Send(HID_CMD_CLOSING, &closing, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  if (MonitorEnsured()->load() > 0) {
    if (hooks_.enableVirtualMonitor) hooks_.enableVirtualMonitor(false);
    *MonitorEnsured() = 0;
  }
}

// --- Status --------------------------------------------------------------------------

void DongleController::OnDongleStatus(const uint8_t* record, size_t size) {
  std::lock_guard<std::mutex> serial(statusMutex_);
  if (record != nullptr) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    MergeDongleStatus(lastDongleStatus_, record, size);
  }
  const DongleStatus s = LastStatus();
  EnsureVirtualMonitor(s);
  ApplyStatusControls(s);
  Trace("wifi=%d, ssid=%s, ip=%s, connection=%d, shareCtl=%d, error_conn=%d, err_shareCtl=%d, "
        "time_conn=%d, time_wifi=%d, dp=%d auto_pair_state = %d",
        s.wifi, s.ssid.c_str(), s.ip.c_str(), s.connection, s.shareCtl, s.errorConn,
        s.errShareCtl, s.timeConn, s.timeWifi, s.dp, s.autoPairState);
  const uint8_t bits = Engine().dongleStatusBits.load();
  if (bits != 0 && linkReopenCount.load() <= 5) {
    ++linkReopenCount;
    if (reopenRequest_) reopenRequest_();
  }
  int notConnected = pairingTimerRunning.load() == 0 && s.wifi == 0 ? 1 : 0;
  if (linkReopenCount.load() > 5 && bits != 0) notConnected = 1;
  dongleNotConnected = notConnected;
  dongleConnection = s.connection;
  autoPairState = s.autoPairState;
  if (!shareContentShown_.load()) UpdateConnectionState();
  ApplyConnection(s);
  if (auto window = Window()) window->Repaint();
}

// `dp` set: the display-port mode for good and its panel rectangle. Else, once per run,
// the virtual monitor made sure of.
void DongleController::EnsureVirtualMonitor(const DongleStatus& s) {
  if (s.dp != 0) {
    ApplyControls({Change(Ctl::kShareStart, Op::kShow, 0)});
    if (hooks_.noteDp) hooks_.noteDp(static_cast<uint32_t>(s.dp));
    if (hooks_.setPanelRect) hooks_.setPanelRect(s.r0, s.r1, s.r2, s.r3);
    return;
  }
  std::atomic<int>& ensured = *MonitorEnsured();
  if (ensured.load() != 0) return;
  if (!(hooks_.findVirtualMonitorDevice && hooks_.findVirtualMonitorDevice()) &&
      hooks_.installMonitorDriver) {
    hooks_.installMonitorDriver();
  }
  ensured = 1;
  if (hooks_.startSecondOutputWait) hooks_.startSecondOutputWait();
}

// The instructions by mode. Without `dp` the share choice is offered, and the line that
// points at its button shows with it.
void DongleController::ApplyStatusControls(const DongleStatus& s) {
  if (s.dp != 0) {
    // The dongle on the display port casts by its button alone: no share choice.
    ApplyControls({Change(Ctl::kShareOptions, Op::kShow, 0),
                   Change(Ctl::kGuide1, Op::kTextId, 0, "STRID_PRESS_DWON_1"),
                   Change(Ctl::kGuide2, Op::kShow, 0),
                   Change(Ctl::kGuide3, Op::kTextId, 0, "STRID_PRESS_DWON_2"),
                   Change(Ctl::kGuide4, Op::kShow, 0)});
  } else {
    ApplyControls({Change(Ctl::kShareOptions, Op::kShow, 1), Change(Ctl::kGuide2, Op::kShow, 1)});
  }
}

void DongleController::ApplyConnection(const DongleStatus& s) {
  if (dongleNotConnected.load() != 0 || s.connection == 0) {
    // Control was the lost panel's to give; the next panel gives its own.
    Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
    connectedPanel_.clear();
    if (Casting() && hooks_.stopCasting) hooks_.stopCasting(0);
    if (ReverseShown()) StopReverseShare();
    reverseBoxSelected_ = false;
    ApplyControls({Change(Ctl::kReverseBox, Op::kSelectSilently, 0),
                   Change(Ctl::kReverseBox, Op::kEnable, 0)});
    return;
  }
  // The dongle repeats its status while a panel stays, and may report the next panel with
  // no "not connected" between: only a panel other than the last one is a new connection,
  // and it has not given control yet.
  std::string panel = s.ssid + '\n' + s.ip;
  if (panel != connectedPanel_) {
    Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
    connectedPanel_ = std::move(panel);
  }
  KillPairingTimer();
  pairingTimerRunning = 0;
  std::vector<DongleControlChange> c{Change(Ctl::kReverseBox, Op::kEnable, 1)};
  if (ReverseShown()) {
    reverseBoxSelected_ = true;
    c.push_back(Change(Ctl::kReverseBox, Op::kSelectSilently, 1));
  }
  ApplyControls(std::move(c));
  if (auto window = Window()) window->ApplyShareControl(s.shareCtl == 1);
  shareToggleReady = 1;
}

// On the handlers' worker, never the reader: Close waits for the reader to end. Close
// and Open take the link lock themselves; holding it across Close's wait would stall a
// reader that is sending.
void DongleController::ReopenLink() {
  if (!link_.FindDongle(nullptr)) return;
  link_.Close();
  link_.Open();
}

void DongleController::HandleShareRequest(int originFlag) {
  switch (CastStateNow()) {
    case CAST_IDLE:
      if (hooks_.startCasting) hooks_.startCasting(originFlag);
      break;
    case CAST_ACTIVE:
      if (hooks_.clearFormatSent) hooks_.clearFormatSent();
      break;
    case CAST_REVERSE:
      ShowTip(DongleTip::kReverseRunning);
      break;
    default:
      break;
  }
}

}  // namespace tolvane

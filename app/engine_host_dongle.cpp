// The engine host's dongle part: the dongle window's controller and the dongle's command
// handlers, wired to the session, the reverse projection, the injector, the BYOM bridges
// and the displays.
#include "app/engine_host.h"

namespace tolvane {

DongleHooks EngineHost::MakeDongleHooks() {
  CastSession& s = *session_;
  DongleHooks h;
  h.startCasting = [&s](int flag) { s.StartCasting(flag); };
  h.stopCasting = [&s](int flag) { s.StopCasting(flag); };
  h.castState = [&s] { return s.castState.load(); };
  h.setResolutionPreset = [&s](int w, int hgt, int preset, int step) {
    s.SetResolutionPreset(w, hgt, preset, step);
  };
  h.clearFormatSent = [&s] { s.formatSent = 0; };
  h.signalFirstFrame = [&s] { s.SignalFirstFrameAnswer(); };
  h.prepareRecorder = [&s] {
    s.SetCaptureSize(1920, 1080);
    s.screenRecorder->UpdateOutputSize();
  };
  h.sendCastStart = [&s](uint8_t flag, uint32_t w, uint32_t hgt) {
    return s.SendDongleCastStart(flag, w, hgt);
  };
  h.sendCastStop = [&s](uint8_t flag) { return s.SendDongleCastStop(flag); };
  h.noteDp = [&s](uint32_t dp) { s.OnDongleStatusDp(dp); };
  h.setPanelRect = [this](int r0, int r1, int r2, int r3) { injector_->SetPanelRect(r0, r1, r2, r3); };
  h.setPanelConnected = [&s](bool on) { s.tvClient->SetPanelConnected(on); };
  h.transportMode = [&s] { return s.transportMode.load(); };
  h.post = [&s](unsigned message, uintptr_t wParam) { s.mainWindow.Post(message, wParam); };

  h.startReverseProjection = [this](int w, int hgt) { reverse_->StartReverseProjection(w, hgt); };
  h.pushReverseVideo = [this](const uint8_t* d, size_t n) {
    reverse_->PushReverseVideo(d, static_cast<int64_t>(n));
  };
  h.stopReverseProjection = [this] { reverse_->StopReverseProjection(); };
  h.resendReverseRequest = [this] { reverse_->ResendReverseRequest(); };
  h.reverseShown = [this] { return reverse_->Active(); };

  h.touch = [this](const DongleTouchRecord& r) { injector_->OnDongleTouch(r); };
  // Gated like the panel's keys: nothing is pressed while nothing is shared.
  h.key = [this](uint32_t code) { injector_->OnPanelKey(code); };

  h.byomMessage = [this](uint16_t type, const uint8_t* d, size_t n) { byom_->HandleMessage(type, d, n); };
  h.byomEnable = [this] { byom_->OnRelayedByomEnable(); };
  h.byomControlAllowed = [this] { byom_->OnControlAllowed(); };
  h.byomControlState = [this] { byom_->OnControlState(); };

  h.enableVirtualMonitor = [this](bool on) { return EnableVirtualMonitor(on); };
  h.findVirtualMonitor = [this] { return FindVirtualMonitor(); };
  h.extendDesktop = [this] { return ExtendDesktop(); };
  h.findVirtualMonitorDevice = [this] { return displays_->FindVirtualMonitorDevice(); };
  h.installMonitorDriver = [this] {
    if (options_.installMonitorDriver) {
      options_.installMonitorDriver();
    } else {
      ReinstallDriver(DriverKind::kMonitor);
    }
  };
  h.startSecondOutputWait = [this] { StartSecondOutputWait(); };
  return h;
}

void EngineHost::RegisterDongleHandlers() { dongleHandlers_->Register(); }

void EngineHost::RemoveDongleStatusHandler() { dongleHandlers_->RemoveStatusHandler(); }

void EngineHost::StartDonglePlugThread() { session_->StartDonglePlugThread(); }

// No handler may run once what it reaches goes: the handlers leave the link, their
// threads end, and the link's own threads (which may be inside a handler) are stopped.
void EngineHost::StopDongle() {
  dongleHandlers_->Unregister();
  session_->hidClient.StopSideChannel();
  session_->hidClient.Close();
  dongle_->AttachWindow(nullptr);
}

}  // namespace tolvane

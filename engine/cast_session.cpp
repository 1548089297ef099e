#include "engine/cast_session.h"

#include "engine/uwm.h"
#include "platform/sys/settings.h"

namespace tolvane {
namespace {
std::atomic<CastSession*> g_instance{nullptr};
}

namespace {

HidClient::Options DongleLinkOptions(CastSession* session, std::shared_ptr<HidTransport> t) {
  HidClient::Options options;
  options.transport = std::move(t);
  options.statusBits = &Engine().dongleStatusBits;
  options.onTrouble = [session] { session->mainWindow.Post(UWM_DONGLE_TROUBLE); };
  options.onDongleMissing = [session] { session->StartDonglePlugThread(); };
  return options;
}

}  // namespace

CastSession::CastSession(std::shared_ptr<HidTransport> hid_transport)
    : hidClient(DongleLinkOptions(this, std::move(hid_transport))),
      plugWorker_([this] { DonglePlugThread(); }),
      plugMonitor_([this] { StartDonglePlugThread(); }) {
  g_instance = this;
}

CastSession::~CastSession() {
  plugMonitor_.Stop();
  plugWorker_.Stop();
  hidClient.StopSideChannel();
  hidClient.Close();
  StopCasting(0);
  CastSession* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

CastSession* CastSession::Get() { return g_instance.load(); }

void CastSession::StartDongleSideChannel() { hidClient.StartSideChannel(settings::DongleLink()); }

void CastSession::StartDonglePlugThread() { plugWorker_.Request(); }

bool CastSession::WatchDongleDevices() { return plugMonitor_.Start(); }

void CastSession::DonglePlugThread() {
  if (!plugWorker_.Sleep(1000)) return;
  const bool present = hidClient.FindDongle(nullptr);
  if (hidClient.IsOpen()) {
    if (present) return;
    StopCasting(0);
    hidClient.Close();
    mainWindow.Post(UWM_DONGLE_REMOVED);
    return;
  }
  if (!present || !hidClient.Open()) return;
  if (!plugWorker_.Sleep(100)) return;
  while (hidClient.SendHello() < 0 && hidClient.IsOpen()) {
  }
  mainWindow.Post(UWM_DONGLE_ATTACHED);
}

int CastSession::SendDongleCastStart(uint8_t flag, uint32_t width, uint32_t height) {
  if (transportMode == TRANSPORT_DONGLE_DP) {
    castState = CAST_ACTIVE;
    touchMapsToPanel = desktopExtended && desktopExtended();
  }
  return hidClient.SendCastStart(flag, width, height);
}

int CastSession::SendDongleCastStop(uint8_t flag) {
  if (transportMode == TRANSPORT_DONGLE_DP) castState = CAST_IDLE;
  return hidClient.SendCastStop(flag);
}

void CastSession::StopCasting(int flag) {
  castStopFlag = static_cast<uint8_t>(flag);
  stopRequest = 1;
}

}  // namespace tolvane

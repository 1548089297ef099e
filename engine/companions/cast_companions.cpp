#include "engine/companions/cast_companions.h"

#include "engine/cast/cast_session.h"
#include "link/tcp_client.h"
#include "platform/x11/xfixes_cursor_source.h"

namespace tolvane {
namespace {

CursorStreamer::Hooks CursorHooks(CastSession& session) {
  PanelSendFn panel = [&session](uint16_t type, const uint8_t* data, size_t length) {
    auto client = session.PanelClient();
    return client ? client->Send(type, data, static_cast<int32_t>(length)) : -1;
  };
  CursorStreamer::Hooks hooks;
  hooks.panelOther = panel;
  hooks.panel = panel;
  hooks.dongle = [&session](uint16_t type, const uint8_t* data, size_t length) {
    auto dongle = session.Dongle();
    if (!dongle || !dongle->IsOpen()) return -1;
    return dongle->SendEnvelope(type, data, static_cast<int>(length));
  };
  hooks.waitCaptureStarted = [&session](std::chrono::milliseconds timeout) {
    return session.WaitForCaptureStarted(timeout);
  };
  hooks.fps = [&session] { return session.screenRecorder->Fps(); };
  hooks.forceFps = [&session](int fps) { session.screenRecorder->SetFps(fps); };
  hooks.restoreRate = [&session] {
    session.SetResolutionPreset(0, 0, Engine().currentPreset.load(), 0);
  };
  return hooks;
}

}  // namespace

CastCompanions::CastCompanions(CastSession& session)
    : audio_([&session](uint16_t type, const uint8_t* data,
                        size_t length) { return session.SendAudio(type, data, length); },
             session.castState, session.stopRequest, session.audioEnabled, session.mainWindow),
      presentation_(&session.stopRequest,
                    PresentationWatcher::Hooks{
                        [&session](uint16_t type, const uint8_t* data, size_t length) {
                          return session.SendToReceiver(type, data,
                                                        static_cast<uint32_t>(length));
                        },
                        [this](int* pid) { return probe_.IsForegroundFullScreen(pid); },
                        nullptr}),
      geometry_(*session.screenRecorder),
      cursor_(FlagsOf(session), XFixesCursorSource::Open(), &geometry_, CursorHooks(session)) {}

CastCompanions::~CastCompanions() {
  cursor_.Stop();
  presentation_.Stop();
  audio_.StopAudioThread();
}

CastHooks CastCompanions::Hooks() {
  CastHooks hooks;
  hooks.startAudio = [this](int delay_ms) { return audio_.StartAudioThread(delay_ms); };
  hooks.stopAudio = [this] { audio_.StopAudioThread(); };
  hooks.startPresentation = [this] { return presentation_.Start(); };
  hooks.startCursor = [this] { cursor_.Start(); };
  hooks.newCaptureRun = [this] { geometry_.NewRun(); };
  hooks.stopCastWorkers = [this] {
    cursor_.Stop();
    presentation_.Stop();
  };
  return hooks;
}

}  // namespace tolvane

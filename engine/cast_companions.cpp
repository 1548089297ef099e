#include "engine/cast_companions.h"

#include "engine/cast_session.h"

namespace tolvane {

CastCompanions::CastCompanions(CastSession& session)
    : audio_([&session](uint16_t type, const uint8_t* data,
                        size_t length) { return session.SendAudio(type, data, length); },
             session.castState, session.stopRequest, session.mainWindow),
      presentation_(&session.stopRequest,
                    PresentationWatcher::Hooks{
                        [&session](uint16_t type, const uint8_t* data, size_t length) {
                          return session.SendToReceiver(type, data,
                                                        static_cast<uint32_t>(length));
                        },
                        [this](int* pid) { return probe_.IsForegroundFullScreen(pid); },
                        nullptr}) {}

CastCompanions::~CastCompanions() {
  presentation_.Stop();
  audio_.StopAudioThread();
}

CastHooks CastCompanions::Hooks() {
  CastHooks hooks;
  hooks.startAudio = [this](int delay_ms) {
    audio_.StartAudioThread(delay_ms);
    return true;
  };
  hooks.stopAudio = [this] { audio_.StopAudioThread(); };
  hooks.startPresentation = [this] { presentation_.Start(); };
  hooks.stopCastWorkers = [this] { presentation_.Stop(); };
  return hooks;
}

}  // namespace tolvane

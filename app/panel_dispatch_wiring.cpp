/*
 * Fills a PanelDispatchTarget's hooks with lambdas that forward to the reverse pipeline and audio,
 * the input injector, the cast session and the BYOM bridges. Each lambda holds a reference, so
 * every object must outlive the target, and sizes are cast to each callee's width.
 */
#include "app/panel_dispatch_wiring.h"

namespace tolvane {

void AttachReverseProjection(PanelDispatchTarget& target, ReversePipeline& pipeline,
                             ReverseAudio& audio) {
  target.startReverseProjection = [&pipeline](int32_t w, int32_t h) {
    pipeline.StartReverseProjection(w, h);
  };
  // The audio player is made by its own hook, apart from starting the video pipeline.
  target.createReverseAudio = [&audio] { audio.CreatePlayer(); };
  target.pushReverseVideo = [&pipeline](const uint8_t* d, size_t n) {
    pipeline.PushReverseVideo(d, static_cast<int64_t>(n));
  };
  target.playReverseAudio = [&audio](const uint8_t* d, size_t n) {
    audio.PlayReverseAudio(d, static_cast<int64_t>(n));
  };
  // One stop hook ends both: the video pipeline first, then audio playback.
  target.stopReverseProjection = [&pipeline, &audio] {
    pipeline.StopReverseProjection();
    audio.StopAudioPlayback();
  };
  target.resendReverseRequest = [&pipeline] { pipeline.ResendReverseRequest(); };
}

void AttachInputInjector(PanelDispatchTarget& target, InputInjector& injector) {
  target.panelTouch = [&injector](int type, const InputEventRecord& record) {
    injector.OnPanelTouch(type, record);
  };
  target.panelKey = [&injector](uint32_t code) { injector.OnPanelKey(code); };
}

void AttachCastSession(PanelDispatchTarget& target, CastSession& session) {
  target.sendToReceiver = [&session](uint16_t type, const uint8_t* d, size_t n) {
    // SendToReceiver's result goes back to the dispatcher.
    return session.SendToReceiver(type, d, static_cast<uint32_t>(n));
  };
  target.signalFirstFrame = [&session] { session.SignalFirstFrameAnswer(); };
}

void AttachByomBridges(PanelDispatchTarget& target, ByomBridges& bridges) {
  target.byomMessage = [&bridges](uint16_t type, const uint8_t* d, size_t n) {
    bridges.HandleMessage(type, d, n);
  };
  target.byomControlAllowed = [&bridges] { bridges.OnControlAllowed(); };
  target.byomControlState = [&bridges] { bridges.OnControlState(); };
  target.byomDisconnected = [&bridges] { bridges.OnDisconnected(); };
}

}  // namespace tolvane

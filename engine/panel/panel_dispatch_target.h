#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/panel_send.h"
#include "engine/input/input_event_record.h"

namespace tolvane {

// The engine operations the panel dispatcher calls, one hook each, so that the cast
// engine, the reverse projection, the input injector and the BYOM bridges plug in as
// they come. An empty hook is skipped (a check reads false), except where noted.
// Every hook runs on the panel connection's receive thread and must return promptly.
struct PanelDispatchTarget {
  using Bytes = std::function<void(const uint8_t* data, size_t size)>;

  // Replies to the panel by the transport mode (CastSession::SendToReceiver). Empty:
  // sent through the panel connection while the transport is the network.
  PanelSendFn sendToReceiver;

  // Reverse projection: start the viewer for the panel's screen size; create the reverse
  // audio player and the shared AAC decoder when missing; feed them; stop the pipeline
  // together with its playback; send the reverse request again while a pipeline exists.
  std::function<void(int32_t width, int32_t height)> startReverseProjection;
  std::function<void()> createReverseAudio;
  Bytes pushReverseVideo;
  Bytes playReverseAudio;
  std::function<void()> stopReverseProjection;
  std::function<void()> resendReverseRequest;
  // The panel refused reverse projection: show the tip for `reason` over the main window
  // (RefusalTipStringId), from the UI thread.
  std::function<void(uint32_t reason)> showRefusalTip;

  // The event the first frame of a cast waits on, signalled when it exists.
  std::function<void()> signalFirstFrame;

  // Input from the panel (the injector's own filters apply).
  std::function<void(int type, const InputEventRecord& record)> panelTouch;
  std::function<void(uint32_t code)> panelKey;

  // BYOM, handled whole by the bridges: the panel's BYOM messages (MSG_CAMERA_QUERY ..
  // MSG_MIC_RELEASED, MSG_BYOM_ENABLE) go to byomMessage; the three step hooks run the BYOM
  // steps of control allowed, control revoked (after ReverseControlState and the
  // pointer-mode reply) and disconnect. Empty: BYOM is not offered and its messages are
  // dropped.
  std::function<void(uint16_t type, const uint8_t* data, size_t size)> byomMessage;
  std::function<void()> byomControlAllowed;
  std::function<void()> byomControlState;
  std::function<void()> byomDisconnected;

  // The code a connected panel sent, into its device entry. Empty: the process-wide
  // device registry.
  std::function<void(const sockaddr_in& address, const std::u16string& code)> storeDeviceCode;
};

}  // namespace tolvane

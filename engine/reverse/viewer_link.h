#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/base/panel_send.h"

namespace tolvane {

// How the viewer reaches the outside world.
struct ViewerLink {
  // One message to the panel by the current transport; the cast engine wires it to
  // CastSession::SendToReceiver, which also drops what the dongle in dp mode does not relay
  // (keys, wheel and the sound messages).
  PanelSendFn send;
  // A window message (UWM_VIEWER_SOUND_ON/OFF, no parameters) to the window that switches
  // the default speaker.
  std::function<void(unsigned message)> post;

  int Send(uint16_t type, const uint8_t* data, size_t len) const {
    return send ? send(type, data, len) : -1;
  }
  void Post(unsigned message) const {
    if (post) post(message);
  }
};

}  // namespace tolvane

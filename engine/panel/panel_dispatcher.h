#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/base/engine_notifier.h"
#include "engine/panel/panel_dispatch_target.h"
#include "link/tv_client.h"

namespace tolvane {

// Turns every message and connection event of the network-mode panel link into engine
// state, engine calls, replies to the panel and posts to the main window. Installs
// itself as the TVClient's handler and runs on its receive thread only.
//
// It must outlive every connection of the client: the destructor closes the link (with
// wait) before removing itself.
//
// Payloads shorter than a message's fixed fields are ignored; so are screen sizes and
// capture settings larger than any picture (see kMaxPanelDimension). A screen size with a
// side below 1 ends the reverse projection.
//
// Control of the panel (Engine().reverseControlState) is revoked at every connect and
// disconnect: only the panel of the running connection can allow it.
class PanelDispatcher {
 public:
  struct Options {
    // MSG_RECEIVER_LOCKED waits this long before telling the window.
    std::chrono::milliseconds locked_delay{50};
  };
  static constexpr int32_t kMaxPanelDimension = 8192;

  PanelDispatcher(TVClient& client, const NotifierSlot& main_window, PanelDispatchTarget target);
  PanelDispatcher(TVClient& client, const NotifierSlot& main_window, PanelDispatchTarget target,
                  Options options);
  ~PanelDispatcher();
  PanelDispatcher(const PanelDispatcher&) = delete;
  PanelDispatcher& operator=(const PanelDispatcher&) = delete;

  // One message or event, as the receive thread hands it over.
  void OnReceive(const LinkMessage& message);

 private:
  void OnConnected();
  void OnDisconnected();
  void OnScreenCode(const uint8_t* data, size_t size);
  void OnReverseStop();
  void OnReverseRefused(const uint8_t* data, size_t size);
  void OnControlState(const uint8_t* data, size_t size);
  void OnReceiverLocked();
  void OnControlAllowed();
  void OnSwitch(std::atomic<uint8_t>& flag, const uint8_t* data, size_t size);
  void OnScreenSize(const uint8_t* data, size_t size);
  void OnCaptureSettings(const uint8_t* data, size_t size);
  void OnTouch(uint16_t type, const uint8_t* data, size_t size);
  void OnKey(const uint8_t* data, size_t size);
  void OnReceiverLevel(const uint8_t* data, size_t size);

  int32_t Reply(uint16_t type, const uint8_t* data = nullptr, int32_t size = 0);
  void Post(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0,
            std::vector<uint8_t> data = {}) const;
  intptr_t ClientParam() const { return reinterpret_cast<intptr_t>(&client_); }

  TVClient& client_;
  const NotifierSlot& main_window_;
  const PanelDispatchTarget target_;
  const Options options_;
};

// The tip for a refused reverse projection: reason 0 "STRID_ONLY_SPEAKER" (only the
// speaker may), any other "STRID_EXIST_DEVICE_REVERSE_PROJECTION" (another device does).
const char* RefusalTipStringId(uint32_t reason);

// Whether a capture-settings record can be applied: for preset 0 a size of
// 1..kMaxPanelDimension each way, and a frame-rate value of 0, -1, -2 or at least 1.
bool CaptureSettingsUsable(const TVClient::CaptureSettings& record);

}  // namespace tolvane

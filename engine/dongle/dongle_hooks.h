#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/input/input_event_record.h"

namespace tolvane {

// The engine operations the dongle's handlers and share decisions call, one hook each,
// so that tests can record them. An empty hook is skipped (a check reads false). Hooks
// run on the calling thread: the dongle's reader or side channel, the invitation thread
// or the UI thread.
struct DongleHooks {
  using Bytes = std::function<void(const uint8_t* data, size_t size)>;

  // Casting (CastSession).
  std::function<void(int flag)> startCasting;
  std::function<void(int flag)> stopCasting;
  std::function<int()> castState;
  std::function<void(int width, int height, int preset, int frameRateStep)> setResolutionPreset;
  std::function<void()> clearFormatSent;  // the next frame announces the format again
  std::function<void()> signalFirstFrame;
  // The window's start: the recorder's configured output 1920x1080, recomputed.
  std::function<void()> prepareRecorder;
  // Cast notices to the dongle (in dongle-dp mode they also move the cast state); empty:
  // straight to the link.
  std::function<int(uint8_t flag, uint32_t width, uint32_t height)> sendCastStart;
  std::function<int(uint8_t flag)> sendCastStop;
  // A status with `dp`: the transport mode (1 -> 2 only) and the panel rectangle.
  std::function<void(uint32_t dp)> noteDp;
  std::function<void(int r0, int r1, int r2, int r3)> setPanelRect;
  // The panel-connected flag.
  std::function<void(bool connected)> setPanelConnected;
  // TRANSPORT_NETWORK, _DONGLE or _DONGLE_DP.
  std::function<int()> transportMode;
  // A window message to the main window.
  std::function<void(unsigned message, uintptr_t wParam)> post;

  // Reverse projection.
  std::function<void(int width, int height)> startReverseProjection;
  Bytes pushReverseVideo;
  std::function<void()> stopReverseProjection;  // decoder, viewer and pipeline
  std::function<void()> resendReverseRequest;
  std::function<bool()> reverseShown;

  // Input.
  std::function<void(const DongleTouchRecord& record)> touch;  // with the dongle's long press
  std::function<void(uint32_t code)> key;

  // BYOM: the panel's camera and microphone messages (payload alone), the relayed enable,
  // and the BYOM steps of control allowed and control revoked.
  std::function<void(uint16_t type, const uint8_t* data, size_t size)> byomMessage;
  std::function<void()> byomEnable;
  std::function<void()> byomControlAllowed;
  std::function<void()> byomControlState;

  // Displays.
  std::function<bool(bool enable)> enableVirtualMonitor;
  std::function<bool()> findVirtualMonitor;
  std::function<bool()> extendDesktop;
  std::function<bool()> findVirtualMonitorDevice;
  std::function<void()> installMonitorDriver;  // installs the monitor's driver; removes nothing
  std::function<void()> startSecondOutputWait;
};

}  // namespace tolvane

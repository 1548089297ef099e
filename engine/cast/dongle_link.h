#pragma once

#include <cstdint>

namespace tolvane {

// What the cast engine needs from the USB dongle link. The program adapts its HidClient
// to it; tests use a recording fake. Every call fails quietly (negative) while no dongle
// is open.
class DongleLink {
 public:
  virtual ~DongleLink() = default;
  virtual bool IsOpen() const = 0;
  // One access unit as HID_CMD_VIDEO (the link tries its side channel first).
  virtual int SendVideo(const uint8_t* data, int length) = 0;
  // One ADTS frame as HID_CMD_AUDIO.
  virtual int SendAudio(const uint8_t* data, int length) = 0;
  // A panel message wrapped as HID_CMD_ENVELOPE.
  virtual int SendEnvelope(uint32_t type, const uint8_t* data, int length) = 0;
  // HID_CMD_CAST_NOTICE {28, 1, width, height, 0, flag, 0} and {28, 0, 0, 0, 0, flag, 0}.
  virtual int SendCastStart(uint8_t flag, uint32_t width, uint32_t height) = 0;
  virtual int SendCastStop(uint8_t flag) = 0;
};

}  // namespace tolvane

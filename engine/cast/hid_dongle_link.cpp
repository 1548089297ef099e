#include "engine/cast/hid_dongle_link.h"

#include "engine/cast/cast_session.h"
#include "link/dongle_commands.h"

namespace tolvane {

bool HidDongleLink::IsOpen() const { return session_.hidClient.IsOpen(); }

int HidDongleLink::SendVideo(const uint8_t* data, int length) {
  return session_.hidClient.Send(HID_CMD_VIDEO, data, length);
}

int HidDongleLink::SendAudio(const uint8_t* data, int length) {
  return session_.hidClient.Send(HID_CMD_AUDIO, data, length);
}

int HidDongleLink::SendEnvelope(uint32_t type, const uint8_t* data, int length) {
  return session_.hidClient.SendEnvelope(type, data, length);
}

int HidDongleLink::SendCastStart(uint8_t flag, uint32_t width, uint32_t height) {
  return session_.SendDongleCastStart(flag, width, height);
}

int HidDongleLink::SendCastStop(uint8_t flag) { return session_.SendDongleCastStop(flag); }

}  // namespace tolvane

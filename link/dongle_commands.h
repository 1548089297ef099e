#pragma once

#include <cstddef>
#include <cstdint>

// Commands exchanged with the USB dongle, over HID reports or the TCP side channel.
namespace tolvane {

enum DongleCommand : uint8_t {
  HID_CMD_HELLO = 0,
  HID_CMD_CAST_NOTICE = 3,
  HID_CMD_CLOSING = 4,
  HID_CMD_VIDEO = 11,
  HID_CMD_AUDIO = 12,
  HID_CMD_STATUS = 101,
  HID_CMD_ECHO = 102,
  HID_CMD_SHARE_COMMAND = 103,
  HID_CMD_RELAY = 104,
  HID_CMD_CAPTURE_SETTINGS = 107,
  HID_CMD_TOUCH = 108,
  HID_CMD_SOURCE_KIND = 109,
  HID_CMD_ENVELOPE = 201,
  HID_CMD_AUDIO_SWITCH = 204,
  HID_CMD_EXTEND = 205,
};

inline constexpr uint16_t kDongleVendorId = 0x022B;
inline constexpr uint16_t kDongleProductId = 0x3001;
inline constexpr int kDongleReportLength = 4096;

// Largest command payload either side reassembles (HID) or frames (side channel).
inline constexpr size_t kDongleMessageCapacity = 1572864;

}  // namespace tolvane

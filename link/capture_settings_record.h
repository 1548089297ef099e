#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Payload of MSG_CAPTURE_SETTINGS and of the dongle's capture-settings command, 20 bytes:
//
//   0          4        8        12       16         20
//   +----------+--------+--------+--------+----------+
//   | reserved | width  | height | preset | rate     |   five little-endian int32
//   +----------+--------+--------+--------+----------+
//
// width and height matter for preset 0; rate 0 keeps the frame rate, -1 lowers it by 5,
// -2 raises it by 5, any other value sets it.
struct CaptureSettingsRecord {
  static constexpr size_t kSize = 20;
  int32_t reserved = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t preset = 0;
  int32_t rate = 0;
};

// Reads the record from `size` bytes; a shorter payload reads as zero-extended.
CaptureSettingsRecord ParseCaptureSettingsRecord(const uint8_t* data, size_t size);

}  // namespace tolvane

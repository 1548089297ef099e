#include "platform/x11/virtual_monitor_edid.h"

#include <cmath>
#include <cstring>

namespace tolvane {
namespace {

// Three letters of five bits each, big-endian: "TLV".
constexpr uint16_t kMaker = ('T' - '@') << 10 | ('L' - '@') << 5 | ('V' - '@');
constexpr uint16_t kProduct = 0x7A01;

// CIE coordinates in the 10-bit fixed point of the colour block.
int Chroma(double v) { return static_cast<int>(std::lround(v * 1024)); }

void PutChromaticity(uint8_t* e) {
  // sRGB: red, green, blue, white point (D65).
  const int c[8] = {Chroma(0.640), Chroma(0.330), Chroma(0.300), Chroma(0.600),
                    Chroma(0.150), Chroma(0.060), Chroma(0.3127), Chroma(0.3290)};
  e[0] = static_cast<uint8_t>((c[0] & 3) << 6 | (c[1] & 3) << 4 | (c[2] & 3) << 2 | (c[3] & 3));
  e[1] = static_cast<uint8_t>((c[4] & 3) << 6 | (c[5] & 3) << 4 | (c[6] & 3) << 2 | (c[7] & 3));
  for (int i = 0; i < 8; ++i) e[2 + i] = static_cast<uint8_t>(c[i] >> 2);
}

// The preferred timing: 1920x1080 at 60 Hz, 148.5 MHz (CTA-861 VIC 16), 531 x 299 mm.
constexpr uint8_t kDetailedTiming[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                         0x2C, 0x45, 0x00, 0x13, 0x2B, 0x21, 0x00, 0x00, 0x1E};
// Range limits: 56-76 Hz, 30-81 kHz, 170 MHz at most, no formula beyond them.
constexpr uint8_t kRangeLimits[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x38, 0x4C, 0x1E, 0x51,
                                      0x11, 0x01, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

uint8_t Checksum(const uint8_t* block) {
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < kEdidBlockSize; ++i) sum += block[i];
  return static_cast<uint8_t>((256 - sum % 256) % 256);
}

}  // namespace

std::array<uint8_t, kEdidBlockSize> VirtualMonitorEdid() {
  std::array<uint8_t, kEdidBlockSize> e{};
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(&e[0], header, sizeof header);
  e[8] = kMaker >> 8;
  e[9] = kMaker & 0xFF;
  e[10] = kProduct & 0xFF;
  e[11] = kProduct >> 8;
  e[12] = 1;                // serial number, little-endian
  e[16] = 1;                // week 1
  e[17] = 2024 - 1990;      // year
  e[18] = 1;                // EDID 1.4
  e[19] = 4;
  e[20] = 0xA5;             // digital, 8 bits per colour, DisplayPort
  e[21] = 53;               // 53 x 30 cm
  e[22] = 30;
  e[23] = 120;              // gamma 2.2
  e[24] = 0x06;             // sRGB, the first timing is the native one
  PutChromaticity(&e[25]);
  e[35] = 0x21;             // 640x480, 800x600 at 60 Hz
  e[36] = 0x08;             // 1024x768 at 60 Hz
  e[38] = 1920 / 8 - 31;    // standard timing 1920x1080, 16:9, 60 Hz
  e[39] = 0xC0;
  for (size_t i = 40; i < 54; ++i) e[i] = 0x01;  // unused standard timings
  std::memcpy(&e[54], kDetailedTiming, 18);
  std::memcpy(&e[72], kRangeLimits, 18);
  const uint8_t name[5] = {0x00, 0x00, 0x00, 0xFC, 0x00};
  std::memcpy(&e[90], name, sizeof name);
  std::memcpy(&e[95], kVirtualMonitorEdidName, 13);
  e[111] = 0x10;            // a dummy descriptor fills the fourth place
  e[127] = Checksum(e.data());
  return e;
}

bool IsVirtualMonitorEdid(const uint8_t* edid, size_t size) {
  if (edid == nullptr || size < kEdidBlockSize) return false;
  const auto ours = VirtualMonitorEdid();
  return std::memcmp(edid, ours.data(), 12) == 0 && Checksum(edid) == edid[127];
}

}  // namespace tolvane

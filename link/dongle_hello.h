#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// DongleHello, the 176-byte HID_CMD_HELLO payload (little-endian):
//   0   u32 176            | 4  u32 1
//   8   char[32] OS version "a.b.c.d"
//   40  char[64] OS product name, UTF-8, at most 63 bytes
//   104 u32 program version (major<<24 | minor<<16 | build<<8 | revision)
//   108 char[64] user name, UTF-8, at most 63 bytes, empty when over 63 characters
//   172 u16 display width  | 174 u16 display height
namespace tolvane {

inline constexpr size_t kDongleHelloSize = 176;

struct DisplayModeSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

struct DongleHelloInfo {
  std::string osVersion;
  std::string productName;
  uint32_t appVersion = 0;
  std::string userName;
  DisplayModeSize screen;
  std::vector<DisplayModeSize> modes;  // of the primary output, in enumeration order
};

// The last mode (of the first 10000) larger in area than the screen, else the screen.
DisplayModeSize HelloDisplaySize(DisplayModeSize screen, const std::vector<DisplayModeSize>& modes);
std::vector<uint8_t> BuildDongleHello(const DongleHelloInfo& info);
// What this machine reports: kernel version, os-release name, user, XRandR sizes.
DongleHelloInfo GatherDongleHelloInfo();

}  // namespace tolvane

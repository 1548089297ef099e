#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// What the hello tells the panel about this PC besides the user name. `valid` false
// (the system could not be asked) leaves the OS text, product name and app version zero.
struct HostOsInfo {
  bool valid = false;
  std::string version;       // "%d.%d.%d.%d"
  std::string product_name;  // UTF-8
  uint32_t app_version = 0;  // major<<24 | minor<<16 | build<<8 | revision
};

// MSG_HOST_HELLO payload, 176 bytes, little-endian, unwritten bytes zero:
//
//   0     4     8            40             104    108   112          176
//   +-----+-----+------------+--------------+------+-----+------------+
//   | 176 |  1  | OS version | product name | app  |  0  | user name  |
//   |     |     | char[32]   | char[64]     | u32  | u32 | char[64]   |
//   +-----+-----+------------+--------------+------+-----+------------+
//
// Texts are UTF-8, cut to at most 31 / 63 / 63 bytes so a terminator always stays.
inline constexpr size_t kHostHelloSize = 176;
using HostHello = std::array<uint8_t, kHostHelloSize>;

HostHello BuildHostHello(const std::string& user_name_utf8, const HostOsInfo& os);

// MSG_VIDEO_FORMAT payload: five big-endian u32 {width, height, 1, 0, 1}.
inline constexpr size_t kVideoFormatSize = 20;
std::array<uint8_t, kVideoFormatSize> BuildVideoFormat(uint32_t width, uint32_t height);

// The longest prefix of `text` of at most max_bytes bytes that does not split a UTF-8
// sequence (a malformed byte counts as one character).
std::string CutUtf8(const std::string& text, size_t max_bytes);

// The running system: kernel release as "major.minor.patch.0", os-release's PRETTY_NAME
// and this build's version.
HostOsInfo SystemHostOsInfo();

}  // namespace tolvane

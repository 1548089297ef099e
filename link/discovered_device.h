#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// A panel heard by LAN discovery: what the discovery thread hands to its callback and
// what the device registry keeps.
struct DiscoveredDevice {
  static constexpr size_t kRawSize = 17;
  static constexpr size_t kCodeUnits = 6;   // the code field holds 7 units with its NUL
  static constexpr size_t kNameUnits = 39;  // the name field holds 40 units with its NUL

  sockaddr_in address{};  // the reply's source address and port; the IPv4 is the identity
  uint64_t lastSeen = 0;  // monotonic ms when the reply was read
  std::array<uint8_t, kRawSize> raw{};  // stored as received, never interpreted
  std::u16string code;                  // up to six characters, empty when none came
  std::u16string addressText;           // dotted form of the source address
  std::u16string name;
};

// The IPv4 address in network byte order, the registry's key.
inline uint32_t DeviceIp(const sockaddr_in& address) { return address.sin_addr.s_addr; }

}  // namespace tolvane

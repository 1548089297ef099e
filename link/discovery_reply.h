#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/discovered_device.h"

// The discovery exchange on UDP.
//
// Probe, broadcast by the PC from each local address:
//   24 10 01 00 00 00
//
// Reply, unicast by a panel to the probe's source (the PC reads at most 1024 bytes):
//   +----+----+-----+------------+---+----------------+---+-----+------------+
//   | 24 | 11 | any | name UTF-8 | & | raw (17 bytes) | & | n   | code UTF-8 |
//   +----+----+-----+------------+---+----------------+---+-----+------------+
//    0    1    2     3 ..                               signed  n bytes
// The raw field is taken only when at least 17 bytes follow the first '&'.
namespace tolvane {

inline constexpr std::array<uint8_t, 6> kDiscoveryProbe = {0x24, 0x10, 0x01, 0x00, 0x00, 0x00};
inline constexpr size_t kDiscoveryDatagramMax = 1024;

// Parses one received datagram. False when it is no reply (it does not start with
// '$' 0x11) and must be ignored; otherwise `out` holds every field that was present
// (missing ones stay empty), the source address and `now` as last seen.
bool ParseDiscoveryReply(const uint8_t* data, size_t size, const sockaddr_in& source,
                         uint64_t now, DiscoveredDevice& out);

}  // namespace tolvane

#include "link/discovery_reply.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/sys/utf16_text.h"

namespace tolvane {
namespace {

constexpr uint8_t kLead0 = 0x24;  // '$'
constexpr uint8_t kLead1 = 0x11;
constexpr uint8_t kSeparator = 0x26;  // '&'
constexpr size_t kNameStart = 3;

std::u16string AddressText(const sockaddr_in& source) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &source.sin_addr, text, sizeof text) == nullptr) return {};
  return utf16::FromUtf8(text);
}

// The code behind the second '&': a length byte, then that many bytes. The length is
// signed on the wire; only 1..(bytes left) is honoured, so a negative or oversize one
// leaves the code empty.
std::u16string CodeAt(const uint8_t* data, size_t size, size_t p) {
  if (p + 1 >= size || data[p] != kSeparator) return {};
  const int n = static_cast<int8_t>(data[p + 1]);
  const size_t first = p + 2;
  if (n < 1 || static_cast<size_t>(n) > size - first) return {};
  return utf16::FromUtf8(data + first, static_cast<size_t>(n), DiscoveredDevice::kCodeUnits);
}

}  // namespace

bool ParseDiscoveryReply(const uint8_t* data, size_t size, const sockaddr_in& source,
                         uint64_t now, DiscoveredDevice& out) {
  if (size < 2 || data[0] != kLead0 || data[1] != kLead1) return false;
  DiscoveredDevice device;
  const size_t name_start = std::min(kNameStart, size);
  const uint8_t* end = data + size;
  const uint8_t* amp = std::find(data + name_start, end, kSeparator);
  // The name is cut to its field whatever the datagram carries.
  device.name = utf16::FromUtf8(data + name_start, static_cast<size_t>(amp - (data + name_start)),
                                DiscoveredDevice::kNameUnits);
  if (amp != end) {
    size_t p = static_cast<size_t>(amp - data) + 1;
    if (size - p >= DiscoveredDevice::kRawSize) {
      std::copy_n(data + p, DiscoveredDevice::kRawSize, device.raw.begin());
      p += DiscoveredDevice::kRawSize;
    }
    device.code = CodeAt(data, size, p);
  }
  device.address = source;
  device.addressText = AddressText(source);
  device.lastSeen = now;
  out = std::move(device);
  return true;
}

}  // namespace tolvane

// A panel's discovery reply: one UDP datagram of at most kDiscoveryDatagramMax bytes,
// parsed and kept in a device registry as the discovery thread does.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "link/device_registry.h"
#include "link/discovery_reply.h"
#include "platform/sys/utf16_text.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kDiscoveryDatagramMax) size = kDiscoveryDatagramMax;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_port = htons(6666);
  source.sin_addr.s_addr = htonl(0x7F000001);
  DiscoveredDevice device;
  if (!ParseDiscoveryReply(data, size, source, 1000, device)) return 0;
  DeviceRegistry registry([] { return uint64_t{1000}; });
  registry.UpdateDiscoveredDevice(&device);
  sockaddr_in found{};
  registry.FindDeviceByCode(device.code, found);
  (void)utf16::ToUtf8(device.name);
  return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Records the PC sends to the dongle, and the envelope that carries panel messages.
// Every integer is little-endian.
namespace tolvane {

// DongleEnvelope (HID_CMD_ENVELOPE out, HID_CMD_RELAY in):
//   0 u32 panel message type | 4 u32 payload length | 8 payload in the panel's own order
// An envelope without payload is 8 bytes {type, 0}.
std::vector<uint8_t> BuildDongleEnvelope(uint32_t type, const uint8_t* payload, size_t length);

struct DongleEnvelopeView {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
};
// nullopt when shorter than its head or than the length it states.
std::optional<DongleEnvelopeView> ParseDongleEnvelope(const uint8_t* data, size_t size);

// CastNotice, 7 x u32: {28, 1 start / 0 stop, width, height, 0, origin flag, 0}.
inline constexpr size_t kCastNoticeSize = 28;
std::vector<uint8_t> BuildCastNotice(bool start, uint32_t width, uint32_t height, uint8_t flag);

// DongleEcho, 160 bytes: {160, counter, 0 (request) or the answered counter, zeros}.
inline constexpr size_t kDongleEchoSize = 160;
std::vector<uint8_t> BuildDongleEcho(uint32_t counter);

// Side-channel head before every message, both directions:
//   0 u16 0x2100 | 2 u16 command | 4 u32 payload length | 8 u32 byte sum of the payload
inline constexpr uint16_t kSideChannelMagic = 0x2100;
inline constexpr size_t kSideChannelHeaderSize = 12;
uint32_t SideChannelByteSum(const uint8_t* data, size_t length);
void WriteSideChannelHeader(uint8_t* out, uint16_t command, const uint8_t* payload,
                            uint32_t length);

}  // namespace tolvane

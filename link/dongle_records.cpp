#include "link/dongle_records.h"

#include <cstring>

#include "link/byte_order.h"

namespace tolvane {

std::vector<uint8_t> BuildDongleEnvelope(uint32_t type, const uint8_t* payload, size_t length) {
  if (payload == nullptr) length = 0;
  std::vector<uint8_t> out(8 + length, 0);
  wire::WriteLe32(out.data(), type);
  if (length > 0) {
    wire::WriteLe32(out.data() + 4, static_cast<uint32_t>(length));
    std::memcpy(out.data() + 8, payload, length);
  }
  return out;
}

std::optional<DongleEnvelopeView> ParseDongleEnvelope(const uint8_t* data, size_t size) {
  wire::Reader r(data, size);
  DongleEnvelopeView v;
  v.type = r.Le32();
  v.length = r.Le32();
  if (!r.ok() || v.length > r.remaining()) return std::nullopt;
  v.payload = r.current();
  return v;
}

std::vector<uint8_t> BuildCastNotice(bool start, uint32_t width, uint32_t height, uint8_t flag) {
  std::vector<uint8_t> out;
  wire::AppendLe32(out, kCastNoticeSize);
  wire::AppendLe32(out, start ? 1 : 0);
  wire::AppendLe32(out, start ? width : 0);
  wire::AppendLe32(out, start ? height : 0);
  wire::AppendLe32(out, 0);
  wire::AppendLe32(out, flag);
  wire::AppendLe32(out, 0);
  return out;
}

std::vector<uint8_t> BuildDongleEcho(uint32_t counter) {
  std::vector<uint8_t> out(kDongleEchoSize, 0);
  wire::WriteLe32(out.data(), kDongleEchoSize);
  wire::WriteLe32(out.data() + 4, counter);
  return out;
}

uint32_t SideChannelByteSum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

void WriteSideChannelHeader(uint8_t* out, uint16_t command, const uint8_t* payload,
                            uint32_t length) {
  wire::WriteLe16(out, kSideChannelMagic);
  wire::WriteLe16(out + 2, command);
  wire::WriteLe32(out + 4, length);
  wire::WriteLe32(out + 8, SideChannelByteSum(payload, length));
}

}  // namespace tolvane

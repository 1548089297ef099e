#include "link/packet_header.h"

#include "platform/sys/monotonic_clock.h"

#include <time.h>

#include "link/byte_order.h"

namespace tolvane {

void EncodePacketHeader(const PacketHeader& h, uint8_t* out) {
  wire::WriteLe32(out, h.magic);
  wire::WriteLe32(out + 4, h.sequence);
  wire::WriteLe16(out + 8, h.type);
  out[10] = h.fragment_count;
  out[11] = h.fragment_index;
  wire::WriteLe32(out + 12, (h.length & kPacketLengthMask) | (h.link_id << kLinkIdShift));
  wire::WriteLe64(out + 16, h.tick);
}

bool DecodePacketHeader(const uint8_t* data, size_t size, PacketHeader* out) {
  if (data == nullptr || size < kPacketHeaderSize) return false;
  wire::Reader r(data, kPacketHeaderSize);
  out->magic = r.Le32();
  out->sequence = r.Le32();
  out->type = r.Le16();
  out->fragment_count = r.U8();
  out->fragment_index = r.U8();
  const uint32_t word = r.Le32();
  out->length = word & kPacketLengthMask;
  out->link_id = word >> kLinkIdShift;
  out->tick = r.Le64();
  return r.ok();
}

uint64_t PacketTickMs() { return MonotonicMillis(); }

}  // namespace tolvane

/*
 * Finds the largest input and output report sizes in a raw HID report descriptor. It replays the
 * global items that set size, count and report id, and adds up the bits of each Input and Output
 * main item per report id. Bit totals then become byte counts.
 */
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/hid/hid_transport.h"

namespace tolvane {
namespace {

struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

uint32_t ItemValue(const uint8_t* p, int size) {
  uint32_t v = 0;
  // Item data is little-endian: the bytes 0x00 0x10 give 0x1000.
  for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

int Bytes(uint64_t bits, bool with_id) {
  const uint64_t n = (bits + 7) / 8 + (with_id ? 1 : 0);
  // Rounds up to whole bytes and adds the report id byte, so 9 bits with ids give 3. Results are
  // capped at 1 MiB so the int cannot overflow.
  return n > 1u << 20 ? 1 << 20 : static_cast<int>(n);
}

}  // namespace

// Walks the short items, adding up the bits of each Input and Output main item per
// report id; the largest report of each kind wins.
HidReportLengths ParseReportLengths(const uint8_t* d, size_t size) {
  Globals g;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> input_bits, output_bits;
  bool uses_ids = false;
  size_t i = 0;
  while (i < size) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= size) break;
      i += 3 + d[i + 1];
      continue;
    }
    // Size code 3 means four data bytes, not three.
    const int data_size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + data_size > size) break;
    const uint32_t value = ItemValue(d + i + 1, data_size);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == 1) {
      if (tag == 7) g.report_size = value;
      if (tag == 9) g.report_count = value;
      if (tag == 8) {
        g.report_id = value;
        uses_ids = true;
      }
      // Push and Pop save and restore the globals; a Pop with nothing pushed is ignored.
      if (tag == 10) stack.push_back(g);
      if (tag == 11 && !stack.empty()) {
        g = stack.back();
        stack.pop_back();
      }
    } else if (type == 0 && (tag == 8 || tag == 9)) {
      auto& bits = tag == 8 ? input_bits : output_bits;
      bits[g.report_id] += static_cast<uint64_t>(g.report_size) * g.report_count;
    }
    i += 1 + data_size;
  }
  HidReportLengths out;
  for (const auto& [id, bits] : input_bits) out.input = std::max(out.input, Bytes(bits, uses_ids));
  for (const auto& [id, bits] : output_bits)
    out.output = std::max(out.output, Bytes(bits, uses_ids));
  return out;
}

}  // namespace tolvane

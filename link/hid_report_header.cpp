#include "link/hid_report_header.h"

#include <cstring>

#include "link/byte_order.h"

namespace tolvane {
namespace {
constexpr char kMagic[kHidMagicSize] = {'V', 'O', 'S', 'K', 'A', 'N'};
}

void WriteHidReportHeader(uint8_t* report, const HidReportHeader& h) {
  report[0] = h.reportId;
  report[1] = h.command;
  std::memcpy(report + kHidMagicOffset, kMagic, kHidMagicSize);
  wire::WriteLe16(report + 8, h.sequence);
  wire::WriteLe16(report + 10, h.count);
  wire::WriteLe16(report + 12, h.index);
  wire::WriteLe16(report + 14, h.chunkLength);
}

HidReportHeader ReadHidReportHeader(const uint8_t* report) {
  HidReportHeader h;
  h.reportId = report[0];
  h.command = report[1];
  h.sequence = wire::ReadLe16(report + 8);
  h.count = wire::ReadLe16(report + 10);
  h.index = wire::ReadLe16(report + 12);
  h.chunkLength = wire::ReadLe16(report + 14);
  return h;
}

bool HasHidMagic(const uint8_t* report, size_t size) {
  return size >= kHidMagicOffset + kHidMagicSize &&
         std::memcmp(report + kHidMagicOffset, kMagic, kHidMagicSize) == 0;
}

uint16_t HidReportCount(size_t length, size_t chunk_size) {
  if (length == 0 || chunk_size == 0) return 0;
  return static_cast<uint16_t>((length + chunk_size - 1) / chunk_size);
}

}  // namespace tolvane

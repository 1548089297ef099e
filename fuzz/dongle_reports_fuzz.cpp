// The dongle's HID input reports: a stream of reports of the size the device declares
// (the first byte picks one), joined into commands; a relayed panel message inside a
// completed command is taken out of its envelope, and a touch record read as the
// dongle's touch commands are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/input/input_event_record.h"
#include "fuzz/fuzz_support.h"
#include "link/dongle_commands.h"
#include "link/dongle_records.h"
#include "link/hid_message_assembler.h"
#include "link/hid_report_header.h"

using namespace tolvane;

namespace {
constexpr size_t kReportLengths[] = {33, 64, 65, 512, 1024};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pick = data[0] % std::size(kReportLengths);
  const size_t report_length = kReportLengths[pick];
  ++data;
  --size;
  // One per report size for the whole run: the capacity buffer is large.
  static HidMessageAssembler* assemblers[std::size(kReportLengths)] = {};
  HidMessageAssembler*& assembler = assemblers[pick];
  if (assembler == nullptr) assembler = new HidMessageAssembler(report_length);
  assembler->Reset();
  std::vector<uint8_t> report(report_length);
  while (size > 0) {
    // A short read leaves the rest of the report as the previous one had it.
    const size_t n = std::min(size, report_length);
    std::copy_n(data, n, report.begin());
    data += n;
    size -= n;
    (void)HasHidMagic(report.data(), n);
    if (n >= 16) (void)ReadHidReportHeader(report.data());
    if (!assembler->Feed(report.data(), n)) continue;
    if (assembler->length() > kDongleMessageCapacity) __builtin_trap();
    fuzz::Touch(assembler->data(), assembler->length());
    DongleTouchRecord touch;
    (void)ParseDongleTouchRecord(assembler->data(), assembler->length(), &touch);
    if (assembler->command() == HID_CMD_RELAY) {
      if (auto envelope = ParseDongleEnvelope(assembler->data(), assembler->length())) {
        fuzz::Touch(envelope->payload, envelope->length);
      }
    }
    assembler->Reset();
  }
  return 0;
}

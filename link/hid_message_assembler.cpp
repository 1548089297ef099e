#include "link/hid_message_assembler.h"

#include <cstring>

#include "link/dongle_commands.h"
#include "link/hid_report_header.h"

namespace tolvane {

HidMessageAssembler::HidMessageAssembler(size_t report_length)
    : report_length_(report_length), buffer_(kDongleMessageCapacity) {}

void HidMessageAssembler::Reset() {
  active_ = false;
  command_ = 0;
  sequence_ = count_ = last_index_ = 0;
  length_ = 0;
}

bool HidMessageAssembler::Feed(const uint8_t* report, size_t size) {
  if (size < kHidReportHeaderSize || size > report_length_) return false;
  const HidReportHeader h = ReadHidReportHeader(report);
  if (h.chunkLength > size - kHidReportHeaderSize) return false;  // claims more than it holds
  const uint8_t* chunk = report + kHidReportHeaderSize;
  if (h.index == 0) {
    Reset();
    active_ = true;
    command_ = h.command;
    sequence_ = h.sequence;
    count_ = h.count;
  } else {
    if (!active_ || h.sequence != sequence_ || h.index != last_index_ + 1) return false;
    if (length_ + h.chunkLength > buffer_.size()) {
      Reset();  // an over-long message is refused as a whole
      return false;
    }
    last_index_ = h.index;
  }
  std::memcpy(buffer_.data() + length_, chunk, h.chunkLength);
  length_ += h.chunkLength;
  return count_ != 0 && last_index_ + 1 == count_;
}

}  // namespace tolvane

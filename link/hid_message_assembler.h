#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

// Joins the reports of one incoming dongle command. Index 0 starts a message (dropping
// any partial one); index k continues it only with the same sequence number and
// k == last + 1; anything else is dropped and the partial message kept. A message of
// count 0 is never complete. Chunks longer than a report can hold and messages that
// would outgrow kDongleMessageCapacity are refused.
class HidMessageAssembler {
 public:
  explicit HidMessageAssembler(size_t report_length);

  // One whole input report; true when it completed a message (read it, then Reset()).
  bool Feed(const uint8_t* report, size_t size);
  void Reset();

  uint8_t command() const { return command_; }
  const uint8_t* data() const { return buffer_.data(); }
  size_t length() const { return length_; }

 private:
  size_t report_length_;
  std::vector<uint8_t> buffer_;  // allocated once, never cleared: only [0, length_) is read
  bool active_ = false;
  uint8_t command_ = 0;
  uint16_t sequence_ = 0;
  uint16_t count_ = 0;
  uint16_t last_index_ = 0;
  size_t length_ = 0;
};

}  // namespace tolvane

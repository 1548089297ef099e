#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

// Joins the panel's H.264 pieces (Annex B, 4-byte start codes, so the NAL header is byte 4)
// into decoder items. Short NAL units other than 0x61 slices, and 65,536-byte pieces of a
// larger unit, are held back and prefixed to the next piece, so parameter sets travel with
// their picture. Nothing passes before a sequence or picture parameter set.
class NalCoalescer {
 public:
  static constexpr size_t kHoldLimit = 2097152;
  static constexpr size_t kSplitPiece = 65536;
  static constexpr size_t kShortUnit = 50;

  // Takes one piece. Returns true with `item` filled when an item is ready for the decoder.
  // When the held bytes would overflow kHoldLimit they are flushed as an item first.
  bool Push(const uint8_t* data, size_t len, std::vector<uint8_t>& item);
  // Forgets the held bytes and the parameter sets (a new stream begins).
  void Reset();
  size_t Held() const { return held_.size(); }
  bool ParameterSetsSeen() const { return paramSetsSeen_; }

 private:
  std::vector<uint8_t> held_;
  bool paramSetsSeen_ = false;
};

// True when the Annex B data holds an IDR slice or a sequence parameter set: a point where
// decoding can start again after data was dropped.
bool HasKeyFrameStart(const uint8_t* data, size_t len);

}  // namespace tolvane

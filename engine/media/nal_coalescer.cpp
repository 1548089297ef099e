#include "engine/media/nal_coalescer.h"

namespace tolvane {

bool NalCoalescer::Push(const uint8_t* data, size_t len, std::vector<uint8_t>& item) {
  // The NAL header sits behind a 4-byte start code; anything shorter carries no unit.
  if (data == nullptr || len < 5) return false;
  const uint8_t header = data[4];
  if (header == 0x67 || header == 0x68) paramSetsSeen_ = true;
  if (!paramSetsSeen_) return false;

  const bool holdBack = (len <= kShortUnit && header != 0x61) || len == kSplitPiece;
  if (holdBack) {
    bool flushed = false;
    if (held_.size() + len > kHoldLimit) {
      item.swap(held_);
      held_.clear();
      flushed = true;
    }
    held_.insert(held_.end(), data, data + len);
    return flushed;
  }
  item.clear();
  item.reserve(held_.size() + len);
  item.insert(item.end(), held_.begin(), held_.end());
  item.insert(item.end(), data, data + len);
  held_.clear();
  return true;
}

void NalCoalescer::Reset() {
  held_.clear();
  held_.shrink_to_fit();
  paramSetsSeen_ = false;
}

bool HasKeyFrameStart(const uint8_t* data, size_t len) {
  for (size_t i = 0; i + 3 < len; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const uint8_t type = data[i + 3] & 0x1F;
      if (type == 5 || type == 7) return true;
      i += 2;
    }
  }
  return false;
}

}  // namespace tolvane

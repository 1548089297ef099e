#include "tools/soak/message_counter.h"

namespace tolvane::soak {

void MessageCounter::Count(const test::PeerMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[message.type];
  }
  changed_.notify_all();
}

uint64_t MessageCounter::Of(uint16_t type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = counts_.find(type);
  return it == counts_.end() ? 0 : it->second;
}

bool MessageCounter::WaitForTotal(uint16_t type, uint64_t count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto it = counts_.find(type);
    return it != counts_.end() && it->second >= count;
  });
}

}  // namespace tolvane::soak

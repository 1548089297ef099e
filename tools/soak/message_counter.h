#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "tests/peers/panel_peer.h"

namespace tolvane::soak {

// Counts what the PC sends to the scripted panel, by message type, without keeping the
// messages (an hour of video would otherwise fill the casting process's own memory).
class MessageCounter {
 public:
  // The peer's logger; called on the peer's reader threads.
  void Count(const test::PeerMessage& message);
  uint64_t Of(uint16_t type) const;
  // Waits until at least `count` messages of the type arrived in total.
  bool WaitForTotal(uint16_t type, uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint16_t, uint64_t> counts_;
};

}  // namespace tolvane::soak

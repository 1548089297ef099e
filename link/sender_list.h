#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

// One sender the panel lists (MSG_SENDER_LIST), for a moderator window.
struct SenderEntry {
  uint32_t client_id = 0;
  std::u16string name;  // at most kSenderNameUnits - 1 units
  uint32_t position = 0;  // 1-based, in the panel's order
  uint8_t locked = 0;
  uint8_t speaker = 0;
};
inline constexpr size_t kSenderNameUnits = 40;

// MSG_SENDER_LIST payload: a UTF-8 JSON array, not NUL-terminated, of objects
//   {"client": number, "isLock": bool|number, "name": string, "speaker": bool|number}
// with member names matched ignoring case; a missing member reads as 0 or "". Returns
// the entries in array order; an empty list when the text is not a JSON array.
std::vector<SenderEntry> ParseSenderList(const uint8_t* data, size_t size);

}  // namespace tolvane

// MSG_SENDER_LIST: the panel's JSON list of senders, parsed and kept as the panel
// client keeps it.
#include <cstddef>
#include <cstdint>

#include "link/sender_list.h"
#include "platform/sys/utf16_text.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const SenderEntry& entry : ParseSenderList(data, size)) {
    if (entry.name.size() >= kSenderNameUnits) __builtin_trap();
    (void)utf16::ToUtf8(entry.name);
  }
  return 0;
}

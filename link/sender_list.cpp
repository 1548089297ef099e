#include "link/sender_list.h"

#include <cjson/cJSON.h>

#include <cmath>

#include "platform/sys/utf16_text.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// true 1, false 0, a number its low byte; anything else 0.
uint8_t LowByte(const cJSON* item) {
  if (cJSON_IsTrue(item)) return 1;
  if (!cJSON_IsNumber(item)) return 0;
  const double v = item->valuedouble;
  // Out-of-range doubles make the integer conversion undefined.
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return 0;
  return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

uint32_t Low32(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double v = item->valuedouble;
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

std::u16string Name(const cJSON* item) {
  const char* text = cJSON_GetStringValue(item);
  if (text == nullptr) return {};
  return utf16::FromUtf8(std::string(text), kSenderNameUnits - 1);
}

}  // namespace

std::vector<SenderEntry> ParseSenderList(const uint8_t* data, size_t size) {
  std::vector<SenderEntry> list;
  if (data == nullptr || size == 0) return list;
  cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (root == nullptr || !cJSON_IsArray(root)) {
    Trace("panel: sender list does not parse");
    cJSON_Delete(root);
    return list;
  }
  const cJSON* element = nullptr;
  uint32_t position = 0;
  cJSON_ArrayForEach(element, root) {
    SenderEntry entry;
    entry.position = ++position;
    if (cJSON_IsObject(element)) {
      // cJSON_GetObjectItem matches names ignoring case.
      entry.client_id = Low32(cJSON_GetObjectItem(element, "client"));
      entry.locked = LowByte(cJSON_GetObjectItem(element, "isLock"));
      entry.name = Name(cJSON_GetObjectItem(element, "name"));
      entry.speaker = LowByte(cJSON_GetObjectItem(element, "speaker"));
    }
    list.push_back(std::move(entry));
  }
  cJSON_Delete(root);
  return list;
}

}  // namespace tolvane

#include "link/capture_settings_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/byte_order.h"

namespace tolvane {

CaptureSettingsRecord ParseCaptureSettingsRecord(const uint8_t* data, size_t size) {
  std::array<uint8_t, CaptureSettingsRecord::kSize> bytes{};
  if (data != nullptr) std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  wire::Reader r(bytes.data(), bytes.size());
  CaptureSettingsRecord record;
  record.reserved = static_cast<int32_t>(r.Le32());
  record.width = static_cast<int32_t>(r.Le32());
  record.height = static_cast<int32_t>(r.Le32());
  record.preset = static_cast<int32_t>(r.Le32());
  record.rate = static_cast<int32_t>(r.Le32());
  return record;
}

}  // namespace tolvane

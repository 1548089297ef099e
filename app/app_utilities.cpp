#include "app/app_utilities.h"

#include <cstdio>
#include <cstring>

#include "build_version.h"

namespace tolvane {

uint32_t PackVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision) {
  return (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFF) << 8 | (revision & 0xFF);
}

uint32_t GetAppVersion() {
  return PackVersion(TOLVANE_VERSION_MAJOR, TOLVANE_VERSION_MINOR, TOLVANE_VERSION_BUILD,
                     TOLVANE_VERSION_REVISION);
}

bool LookupStringEntry(const char* text, int id, char* out, size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return false;
  char key[16];
  const int key_len = std::snprintf(key, sizeof key, "%d=", id);
  const char* found = nullptr;
  for (const char* p = std::strstr(text, key); p != nullptr; p = std::strstr(p + 1, key)) {
    if (p == text || p[-1] == '\n' || p[-1] == '\r') {
      found = p;
      break;
    }
  }
  if (found == nullptr) return false;
  const char* value = found + key_len;
  const char* end = std::strchr(value, '\r');
  if (end == nullptr) return false;
  size_t n = std::min(static_cast<size_t>(end - value), size - 1);
  // Back off to a character boundary rather than leave half a UTF-8 sequence.
  if (n < static_cast<size_t>(end - value)) {
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, value, n);
  out[n] = '\0';
  return true;
}

}  // namespace tolvane

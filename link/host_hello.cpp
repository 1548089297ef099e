#include "link/host_hello.h"

#include <cstdio>
#include <cstring>

#include "build_version.h"
#include "link/byte_order.h"
#include "platform/sys/system_info.h"

namespace tolvane {
namespace {

constexpr size_t kVersionOffset = 8;
constexpr size_t kVersionField = 32;
constexpr size_t kProductOffset = 40;
constexpr size_t kProductField = 64;
constexpr size_t kAppVersionOffset = 104;
constexpr size_t kUserOffset = 112;
constexpr size_t kUserField = 64;

// Length of the UTF-8 sequence led by `lead`; 1 for a byte that cannot lead one.
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

void PutText(HostHello& hello, size_t offset, size_t field, const std::string& text) {
  const std::string cut = CutUtf8(text, field - 1);
  std::memcpy(hello.data() + offset, cut.data(), cut.size());
}

}  // namespace

std::string CutUtf8(const std::string& text, size_t max_bytes) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + SequenceLength(static_cast<uint8_t>(text[end]));
    if (next > max_bytes || next > text.size()) break;
    end = next;
  }
  return text.substr(0, end);
}

HostHello BuildHostHello(const std::string& user_name_utf8, const HostOsInfo& os) {
  HostHello hello{};
  wire::WriteLe32(hello.data(), kHostHelloSize);
  wire::WriteLe32(hello.data() + 4, 1);
  PutText(hello, kUserOffset, kUserField, user_name_utf8);
  if (os.valid) {
    PutText(hello, kVersionOffset, kVersionField, os.version);
    PutText(hello, kProductOffset, kProductField, os.product_name);
    wire::WriteLe32(hello.data() + kAppVersionOffset, os.app_version);
  }
  return hello;
}

std::array<uint8_t, kVideoFormatSize> BuildVideoFormat(uint32_t width, uint32_t height) {
  std::array<uint8_t, kVideoFormatSize> record{};
  const uint32_t values[5] = {width, height, 1, 0, 1};
  for (size_t i = 0; i < 5; ++i) wire::WriteBe32(record.data() + 4 * i, values[i]);
  return record;
}

HostOsInfo SystemHostOsInfo() {
  HostOsInfo info;
  const KernelVersion kernel = RunningKernelVersion();
  if (kernel.major == 0) return info;  // uname failed
  char version[kVersionField] = {};
  std::snprintf(version, sizeof version, "%u.%u.%u.0", kernel.major, kernel.minor, kernel.patch);
  info.valid = true;
  info.version = version;
  info.product_name = OsProductName();
  info.app_version = (TOLVANE_VERSION_MAJOR & 0xFFu) << 24 | (TOLVANE_VERSION_MINOR & 0xFFu) << 16 |
                     (TOLVANE_VERSION_BUILD & 0xFFu) << 8 | (TOLVANE_VERSION_REVISION & 0xFFu);
  return info;
}

}  // namespace tolvane

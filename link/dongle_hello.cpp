#include "link/dongle_hello.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "build_version.h"
#include "link/byte_order.h"
#include "platform/sys/system_info.h"
#include "platform/x11/primary_output_modes.h"

namespace tolvane {
namespace {

constexpr size_t kMaxModes = 10000;

size_t Utf8Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Copies at most size-1 bytes, never cutting a UTF-8 sequence; the rest stays zero.
void PutText(uint8_t* field, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
}

std::string UserName() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return "";
  return pw.pw_name ? pw.pw_name : "";
}

}  // namespace

DisplayModeSize HelloDisplaySize(DisplayModeSize screen,
                                 const std::vector<DisplayModeSize>& modes) {
  const uint32_t screen_area = static_cast<uint32_t>(screen.width) * screen.height;
  DisplayModeSize size = screen;
  for (size_t i = 0; i < modes.size() && i < kMaxModes; ++i) {
    if (static_cast<uint32_t>(modes[i].width) * modes[i].height > screen_area) size = modes[i];
  }
  return size;
}

std::vector<uint8_t> BuildDongleHello(const DongleHelloInfo& info) {
  std::vector<uint8_t> out(kDongleHelloSize, 0);
  uint8_t* p = out.data();
  wire::WriteLe32(p, kDongleHelloSize);
  wire::WriteLe32(p + 4, 1);
  PutText(p + 8, 32, info.osVersion);
  PutText(p + 40, 64, info.productName);
  wire::WriteLe32(p + 104, info.appVersion);
  if (Utf8Characters(info.userName) <= 63) PutText(p + 108, 64, info.userName);
  const DisplayModeSize size = HelloDisplaySize(info.screen, info.modes);
  wire::WriteLe16(p + 172, size.width);
  wire::WriteLe16(p + 174, size.height);
  return out;
}

DongleHelloInfo GatherDongleHelloInfo() {
  DongleHelloInfo info;
  const KernelVersion k = RunningKernelVersion();
  // The fourth number is the platform id; Linux has none, so it is 0.
  info.osVersion = std::to_string(k.major) + "." + std::to_string(k.minor) + "." +
                   std::to_string(k.patch) + ".0";
  info.productName = OsProductName();
  info.appVersion = (TOLVANE_VERSION_MAJOR & 0xFFu) << 24 | (TOLVANE_VERSION_MINOR & 0xFFu) << 16 |
                    (TOLVANE_VERSION_BUILD & 0xFFu) << 8 | (TOLVANE_VERSION_REVISION & 0xFFu);
  info.userName = UserName();
  const PrimaryOutputModes x = QueryPrimaryOutputModes();
  info.screen = {static_cast<uint16_t>(x.screenWidth), static_cast<uint16_t>(x.screenHeight)};
  for (const auto& m : x.modes)
    info.modes.push_back({static_cast<uint16_t>(m.first), static_cast<uint16_t>(m.second)});
  return info;
}

}  // namespace tolvane

#include "engine/dongle/dongle_status.h"

#include <algorithm>
#include <cstring>

#include "link/byte_order.h"

namespace tolvane {
namespace {

int32_t I32(const DongleStatusBytes& b, size_t at) {
  return static_cast<int32_t>(wire::ReadLe32(b.data() + at));
}

int U16(const DongleStatusBytes& b, size_t at) { return wire::ReadLe16(b.data() + at); }

std::string Text(const DongleStatusBytes& b, size_t at, size_t width) {
  const auto* begin = reinterpret_cast<const char*>(b.data() + at);
  return std::string(begin, strnlen(begin, width));
}

}  // namespace

DongleStatus ReadDongleStatus(const DongleStatusBytes& b) {
  DongleStatus s;
  s.wifi = I32(b, 4);
  s.ssid = Text(b, 8, 64);
  s.ip = Text(b, 72, 68);
  s.connection = I32(b, 140);
  s.shareCtl = I32(b, 144);
  s.errorConn = I32(b, 148);
  s.errShareCtl = I32(b, 152);
  s.timeConn = I32(b, 156);
  s.timeWifi = I32(b, 160);
  s.dp = I32(b, 164);
  s.r1 = U16(b, 168);
  s.r0 = U16(b, 170);
  s.r3 = U16(b, 172);
  s.r2 = U16(b, 174);
  s.autoPairState = I32(b, 180);
  return s;
}

void MergeDongleStatus(DongleStatusBytes& held, const uint8_t* data, size_t size) {
  if (data == nullptr) return;
  std::memcpy(held.data(), data, std::min(size, held.size()));
}

}  // namespace tolvane

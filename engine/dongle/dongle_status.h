#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// DongleStatus, the payload of HID_CMD_STATUS, 184 bytes little-endian:
//   0 u32 - | 4 i32 wifi | 8 char[64] ssid | 72 char[68] ip | 140 i32 connection |
//   144 i32 shareCtl | 148 i32 error_conn | 152 i32 err_shareCtl | 156 i32 time_conn |
//   160 i32 time_wifi | 164 i32 dp | 168 u16 R1 | 170 u16 R0 | 172 u16 R3 | 174 u16 R2 |
//   176 u32 - | 180 i32 auto_pair_state
inline constexpr size_t kDongleStatusSize = 184;
using DongleStatusBytes = std::array<uint8_t, kDongleStatusSize>;

struct DongleStatus {
  int32_t wifi = 0;
  std::string ssid;  // up to the first NUL or the field's end
  std::string ip;
  int32_t connection = 0;
  int32_t shareCtl = 0;
  int32_t errorConn = 0;
  int32_t errShareCtl = 0;
  int32_t timeConn = 0;
  int32_t timeWifi = 0;
  int32_t dp = 0;
  int r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  int32_t autoPairState = 0;
};

DongleStatus ReadDongleStatus(const DongleStatusBytes& bytes);

// A record as received: the first min(size, 184) bytes replace those of `held`, the rest
// stay.
void MergeDongleStatus(DongleStatusBytes& held, const uint8_t* data, size_t size);

}  // namespace tolvane

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane {

// The EDID our virtual monitor announces: one 1920x1080 monitor at 60 Hz (EDID 1.4, one
// block, no extensions). Its maker and product code tell our monitor from any other, so
// the display code can find the output that carries it.
inline constexpr size_t kEdidBlockSize = 128;
inline constexpr const char* kVirtualMonitorEdidName = "Tolvane Panel";

std::array<uint8_t, kEdidBlockSize> VirtualMonitorEdid();

// True when `edid` begins with a block of ours (maker and product code, valid checksum).
bool IsVirtualMonitorEdid(const uint8_t* edid, size_t size);

}  // namespace tolvane

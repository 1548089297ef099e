#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panel_sim {

// Writes a packed I420 picture (chroma stride (w + 1) / 2) as an 8-bit RGB PNG.
bool WriteI420AsPng(const std::string& path, const std::vector<uint8_t>& i420, int width,
                    int height);

}  // namespace panel_sim

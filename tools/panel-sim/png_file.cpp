#include "tools/panel-sim/png_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace panel_sim {
namespace {

void AppendBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, CRC over type and data.
void AppendChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  AppendBe32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  AppendBe32(out, static_cast<uint32_t>(crc));
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 limited range, as the encoder's input was made.
std::vector<uint8_t> RgbRows(const std::vector<uint8_t>& i420, int width, int height) {
  const size_t cw = static_cast<size_t>(width + 1) / 2;
  const size_t ch = static_cast<size_t>(height + 1) / 2;
  const uint8_t* y_plane = i420.data();
  const uint8_t* u_plane = y_plane + static_cast<size_t>(width) * height;
  const uint8_t* v_plane = u_plane + cw * ch;
  std::vector<uint8_t> rows;
  rows.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < width; ++x) {
      const int c = 298 * (y_plane[static_cast<size_t>(y) * width + x] - 16);
      const size_t ci = static_cast<size_t>(y / 2) * cw + static_cast<size_t>(x / 2);
      const int d = u_plane[ci] - 128;
      const int e = v_plane[ci] - 128;
      rows.push_back(Clamp((c + 409 * e + 128) >> 8));
      rows.push_back(Clamp((c - 100 * d - 208 * e + 128) >> 8));
      rows.push_back(Clamp((c + 516 * d + 128) >> 8));
    }
  }
  return rows;
}

}  // namespace

bool WriteI420AsPng(const std::string& path, const std::vector<uint8_t>& i420, int width,
                    int height) {
  if (width <= 0 || height <= 0) return false;
  const size_t cw = static_cast<size_t>(width + 1) / 2;
  const size_t ch = static_cast<size_t>(height + 1) / 2;
  if (i420.size() < static_cast<size_t>(width) * height + 2 * cw * ch) return false;
  const std::vector<uint8_t> rows = RgbRows(i420, width, height);
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 6) !=
      Z_OK) {
    return false;
  }
  packed.resize(packed_size);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  AppendBe32(header, static_cast<uint32_t>(width));
  AppendBe32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});

  // Written aside and renamed, so a viewer never reads half a picture.
  const std::string temp = path + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temp.c_str());
    return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace panel_sim

#include "engine/media/png_image.h"

#include <png.h>

namespace tolvane {

bool PngImage::LoadFromMemory(const uint8_t* data, size_t size) {
  width_ = 0;
  height_ = 0;
  rgba_.clear();
  if (data == nullptr || size == 0) return false;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
      image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width_ = static_cast<int>(image.width);
  height_ = static_cast<int>(image.height);
  rgba_ = std::move(pixels);
  return true;
}

}  // namespace tolvane

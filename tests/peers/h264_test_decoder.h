#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes what our encoder produces with openh264, a second implementation. Kept apart
// from x264's header, which cannot share a translation unit with openh264's.
namespace tolvane::test {

class H264TestDecoder {
 public:
  H264TestDecoder();
  ~H264TestDecoder();
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  bool ok() const { return decoder_ != nullptr; }
  // Decodes one access unit; true when it produced a picture (kept as packed I420).
  bool Decode(const uint8_t* data, size_t length);
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& picture() const { return picture_; }
  int errors() const { return errors_; }

 private:
  void* decoder_ = nullptr;  // ISVCDecoder*
  int width_ = 0;
  int height_ = 0;
  int errors_ = 0;
  std::vector<uint8_t> picture_;
};

}  // namespace tolvane::test

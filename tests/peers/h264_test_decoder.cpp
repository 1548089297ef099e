/*
 * Wraps an openh264 decoder behind a void pointer, so callers need not include its header. The
 * constructor leaves decoder_ null if creation or initialization fails, and every later Decode
 * then returns false. Decode copies each finished picture out of the decoder's strided planes into
 * picture_, packed as Y, then U, then V.
 */
#include "tests/peers/h264_test_decoder.h"

#include <wels/codec_api.h>

#include <cstring>

namespace tolvane::test {

H264TestDecoder::H264TestDecoder() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return;
  SDecodingParam param;
  std::memset(&param, 0, sizeof(param));
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A decoder that was created but failed to initialize is destroyed here, so decoder_ is either
  // null or an initialized decoder.
  if (decoder->Initialize(&param) != 0) {
    WelsDestroyDecoder(decoder);
    return;
  }
  decoder_ = decoder;
}

H264TestDecoder::~H264TestDecoder() {
  if (decoder_ == nullptr) return;
  auto* decoder = static_cast<ISVCDecoder*>(decoder_);
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}

bool H264TestDecoder::Decode(const uint8_t* data, size_t length) {
  if (decoder_ == nullptr) return false;
  auto* decoder = static_cast<ISVCDecoder*>(decoder_);
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  const DECODING_STATE state =
      decoder->DecodeFrameNoDelay(data, static_cast<int>(length), planes, &info);
  // Counts every call that is not error-free, even one that still yields a picture, and keeps
  // accumulating across calls.
  if (state != dsErrorFree) ++errors_;
  // Without a finished picture, width, height and picture keep the values of the last one.
  if (info.iBufferStatus != 1) return false;
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  width_ = buffer.iWidth;
  height_ = buffer.iHeight;
  // Chroma sizes round up: a 1281x721 picture gives 641x361 chroma planes, so picture_ holds
  // 1281*721 + 2*641*361 bytes.
  const int cw = (width_ + 1) / 2;
  const int ch = (height_ + 1) / 2;
  picture_.resize(static_cast<size_t>(width_) * height_ + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* out = picture_.data();
  for (int y = 0; y < height_; ++y, out += width_) {
    std::memcpy(out, info.pDst[0] + static_cast<size_t>(y) * buffer.iStride[0], width_);
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < ch; ++y, out += cw) {
      // Both chroma planes are read with the second stride entry.
      std::memcpy(out, info.pDst[p] + static_cast<size_t>(y) * buffer.iStride[1], cw);
    }
  }
  return true;
}

}  // namespace tolvane::test

// The H.264 push path shared by reverse projection and the BYOM camera: the panel's
// MSG_VIDEO_FRAME / MSG_CAMERA_VIDEO payloads into the decoder (coalescing, decoding,
// packing and, for the viewer, scaling). First byte: bit 0 scales as the viewer does.
// The rest: pieces as fuzz_pieces.h cuts them.
//
// One decoder per mode serves the whole run, as one serves a whole panel stream: the
// codec's set-up clears megabytes, which would leave the fuzzer a few hundred inputs a
// second. An input is done when the decoder has shown all it was given.
#include <cstddef>
#include <cstdint>

#include "engine/base/image_display.h"
#include "engine/media/h264_decoder.h"
#include "engine/media/nal_coalescer.h"
#include "fuzz/fuzz_pieces.h"
#include "fuzz/fuzz_support.h"

using namespace tolvane;

namespace {

class CheckingDisplay : public ImageDisplay {
 public:
  int ShowFrame(int, const uint8_t* picture, int width, int height, int size) override {
    if (width < 2 || height < 2 || size < width * height * 3 / 2) __builtin_trap();
    fuzz::Touch(picture, static_cast<size_t>(size));
    return 0;
  }
  int GetWidth() override { return 0; }
  int GetHeight() override { return 0; }
  int ShowBlank() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static CheckingDisplay display;
  static H264Decoder* decoders[2] = {new H264Decoder(&display),
                                     new H264Decoder(&display, PictureSize{320, 180})};
  H264Decoder& decoder = *decoders[data[0] & 1];
  if (!decoder.Running()) __builtin_trap();
  fuzz::ForEachPiece(data + 1, size - 1, [&](const uint8_t* piece, size_t n) {
    (void)HasKeyFrameStart(piece, n);
    decoder.PushData(piece, n);
  });
  decoder.WaitIdle();
  return 0;
}

// The AAC push path shared by the reverse projection's sound (MSG_AUDIO_FRAME) and the
// BYOM microphone (MSG_MIC_AUDIO): ADTS messages into one stream's decoder, a partial
// frame carried over to the next message. The input: pieces as fuzz_pieces.h cuts them.
// One decoder serves the whole run, as one serves a whole stream (opening one per input
// would halve the run).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/media/aac_decoder.h"
#include "fuzz/fuzz_pieces.h"
#include "fuzz/fuzz_support.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<AacDecoder> decoder = AacDecoder::Create();
  if (!decoder) __builtin_trap();
  fuzz::ForEachPiece(data, size, [&](const uint8_t* piece, size_t n) {
    decoder->Decode(piece, n, [](const int16_t* pcm, const AacFrameInfo& info) {
      if (info.frameSize < 0 || info.channels < 0) __builtin_trap();
      fuzz::Touch(reinterpret_cast<const uint8_t*>(pcm),
                  static_cast<size_t>(info.frameSize) * info.channels * sizeof(int16_t));
    });
  });
  return 0;
}

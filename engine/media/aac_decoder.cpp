#include "engine/media/aac_decoder.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <vector>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// Room for the largest frame FDK may produce: 2048 samples per channel, 8 channels.
constexpr int kMaxPcmSamples = 2048 * 8;
// Bounds the work per message whatever the input: a frame always consumes bits, but hostile
// data should not keep us here.
constexpr int kMaxFramesPerCall = 256;

}  // namespace

struct AacDecoder::Handle {
  HANDLE_AACDECODER h = nullptr;
  std::vector<INT_PCM> pcm = std::vector<INT_PCM>(kMaxPcmSamples);
  ~Handle() {
    if (h != nullptr) aacDecoder_Close(h);
  }
};

std::shared_ptr<AacDecoder> AacDecoder::Create() {
  auto handle = std::make_unique<Handle>();
  handle->h = aacDecoder_Open(TT_MP4_ADTS, 1);
  if (handle->h == nullptr) {
    Trace("aac: decoder not opened\n");
    return nullptr;
  }
  return std::shared_ptr<AacDecoder>(new AacDecoder(std::move(handle)));
}

AacDecoder::AacDecoder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AacDecoder::~AacDecoder() = default;

int AacDecoder::Decode(const uint8_t* data, size_t len, const FrameFn& onFrame) {
  if (data == nullptr || len == 0 || len > UINT32_MAX) return 0;
  UCHAR* buffer = const_cast<UCHAR*>(data);  // FDK's fill takes a non-const pointer, reads only
  UINT size = static_cast<UINT>(len);
  UINT valid = size;
  int frames = 0;
  int attempts = 0;
  while (attempts < kMaxFramesPerCall) {
    const UINT before = valid;
    if (valid > 0 && aacDecoder_Fill(handle_->h, &buffer, &size, &valid) != AAC_DEC_OK) break;
    // Decode what the internal buffer holds until it needs more bits.
    bool needMore = false;
    while (attempts++ < kMaxFramesPerCall) {
      const AAC_DECODER_ERROR err =
          aacDecoder_DecodeFrame(handle_->h, handle_->pcm.data(), kMaxPcmSamples, 0);
      if (err == AAC_DEC_NOT_ENOUGH_BITS) {
        needMore = true;
        break;
      }
      if (err != AAC_DEC_OK) continue;  // a damaged frame is skipped
      const CStreamInfo* si = aacDecoder_GetStreamInfo(handle_->h);
      if (si == nullptr || si->sampleRate <= 0 || si->numChannels <= 0 || si->frameSize <= 0 ||
          si->numChannels * si->frameSize > kMaxPcmSamples) {
        continue;
      }
      ++frames;
      if (onFrame) onFrame(handle_->pcm.data(), {si->sampleRate, si->numChannels, si->frameSize});
    }
    if (!needMore || valid == 0 || valid == before) break;
  }
  return frames;
}

}  // namespace tolvane

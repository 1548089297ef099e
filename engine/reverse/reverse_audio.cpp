#include "engine/reverse/reverse_audio.h"

namespace tolvane {

ReverseAudio::ReverseAudio(PcmOutFactory makeOut) : makeOut_(std::move(makeOut)) {}

ReverseAudio::~ReverseAudio() { StopAudioPlayback(); }

bool ReverseAudio::CreatePlayer() {
  std::unique_ptr<PcmPlayer> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!decoder_) decoder_ = AacDecoder::Create();
    if (player_ || !makeOut_) return player_ != nullptr;
    player_ = std::make_unique<PcmPlayer>(makeOut_());
    if (player_->Running()) return true;
    refused = std::move(player_);  // the next screen size tries again
  }
  return false;
}

void ReverseAudio::PlayReverseAudio(const uint8_t* data, int64_t len) {
  if (data == nullptr || len <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!decoder_) return;
  // Frames without a player still pass through the decoder, which keeps its stream state.
  decoder_->Decode(data, static_cast<size_t>(len), [this](const int16_t* pcm, const AacFrameInfo& f) {
    if (player_) {
      player_->Queue(f.sampleRate, f.channels, pcm, static_cast<size_t>(f.frameSize) * f.channels);
    }
  });
}

void ReverseAudio::StopAudioPlayback() {
  std::unique_ptr<PcmPlayer> player;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    player = std::move(player_);
  }
  if (player) player->Stop();
}

bool ReverseAudio::HasPlayer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return player_ != nullptr;
}

std::shared_ptr<AacDecoder> ReverseAudio::Decoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoder_;
}

}  // namespace tolvane

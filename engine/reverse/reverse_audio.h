#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/media/aac_decoder.h"
#include "engine/media/pcm_player.h"
#include "platform/audio/pcm_out.h"

namespace tolvane {

// The panel's sound during reverse projection: AAC frames decoded and played on the default
// output. The decoder is this stream's own and lives as long as this object; the player
// exists from CreatePlayer until StopAudioPlayback. All methods may be called from any thread.
class ReverseAudio {
 public:
  using PcmOutFactory = std::function<std::unique_ptr<PcmOut>()>;

  explicit ReverseAudio(PcmOutFactory makeOut);
  ~ReverseAudio();
  ReverseAudio(const ReverseAudio&) = delete;
  ReverseAudio& operator=(const ReverseAudio&) = delete;

  // On the panel's screen size: makes the player (and the decoder) when none exists. False
  // when there is no player afterwards (the system refused its thread).
  bool CreatePlayer();
  // One MSG_AUDIO_FRAME payload; without a player the frames are dropped.
  void PlayReverseAudio(const uint8_t* data, int64_t len);
  // Ends the player; frames are dropped until the next CreatePlayer.
  void StopAudioPlayback();
  bool HasPlayer() const;
  std::shared_ptr<AacDecoder> Decoder() const;

 private:
  PcmOutFactory makeOut_;
  mutable std::mutex mutex_;  // guards the pointers; held while a frame is decoded and queued
  std::shared_ptr<AacDecoder> decoder_;
  std::unique_ptr<PcmPlayer> player_;
};

}  // namespace tolvane

#include "engine/companions/audio_frame_encoder.h"

#include <algorithm>
#include <cstring>

#include "link/msg_types.h"
#include "platform/sys/trace.h"

namespace tolvane {

void AudioFrameEncoder::Reset() {
  encoder_.Close();
  formatSent_ = false;
  format_ = {};
  pcm_.clear();
  fill_ = 0;
}

void AudioFrameEncoder::Begin(const audio::PcmFormat& format) {
  Reset();
  format_ = format;
  if (encoder_.Open(format.rate, format.channels)) {
    pcm_.assign(encoder_.BytesPerEncode(), 0);
  } else {
    Trace("audio: no encoder for %u Hz, %u channels; no sound this cast\n", format.rate,
          format.channels);
  }
  const AudioFormatRecord record = BuildAudioFormatRecord(format.rate, format.channels);
  send_(MSG_AUDIO_FORMAT, record.data(), record.size());
  // Sent once per format even when the encoder refused it: the rest has no sound.
  formatSent_ = true;
}

void AudioFrameEncoder::Push(const audio::PcmFormat& format, const uint8_t* pcm, size_t bytes) {
  if (!formatSent_ || !(format == format_)) Begin(format);
  if (!encoder_.IsOpen()) return;
  while (bytes > 0) {
    const size_t take = std::min(bytes, pcm_.size() - fill_);
    std::memcpy(pcm_.data() + fill_, pcm, take);
    fill_ += take;
    pcm += take;
    bytes -= take;
    if (fill_ < pcm_.size()) break;
    fill_ = 0;
    const int length = encoder_.Encode(pcm_.data());
    if (length > 0) send_(MSG_AUDIO_FRAME, encoder_.Output(), static_cast<size_t>(length));
  }
}

}  // namespace tolvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/panel_send.h"
#include "engine/media/aac_encoder.h"
#include "platform/audio/sink_monitor_capture.h"

// Turns captured PCM into the panel's audio messages: MSG_AUDIO_FORMAT before the first
// frame of each format, then one MSG_AUDIO_FRAME per ADTS frame, straight from the
// encoder's own output buffer.
namespace tolvane {

// Sends one panel message (the cast engine routes it to the panel link or the dongle).

class AudioFrameEncoder {
 public:
  explicit AudioFrameEncoder(PanelSendFn send) : send_(std::move(send)) {}

  // Encodes `bytes` of PCM in `format` as it arrives: whole FAAC input blocks are encoded
  // at once and only the remainder waits, so no packet size can overflow the buffer. A
  // new format reopens the encoder and sends the format again.
  void Push(const audio::PcmFormat& format, const uint8_t* pcm, size_t bytes);
  // Closes the encoder and forgets the format (the next Push sends it again).
  void Reset();

  bool FormatSent() const { return formatSent_; }
  size_t BytesPerEncode() const { return encoder_.BytesPerEncode(); }

 private:
  void Begin(const audio::PcmFormat& format);

  PanelSendFn send_;
  AacEncoder encoder_;
  audio::PcmFormat format_;
  bool formatSent_ = false;
  std::vector<uint8_t> pcm_;  // one encoder block
  size_t fill_ = 0;
};

}  // namespace tolvane

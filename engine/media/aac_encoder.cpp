#include "engine/media/aac_encoder.h"

#include <faac.h>

#include <iterator>

#include "link/byte_order.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr uint32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kObjectTypeLc = 2;
constexpr unsigned kBandWidth = 32000;  // FAAC clamps it to rate / 2

}  // namespace

int SamplingFrequencyIndex(uint32_t rate) {
  for (int i = 0; i < static_cast<int>(std::size(kSamplingRates)); ++i) {
    if (kSamplingRates[i] == rate) return i;
  }
  return -1;
}

AudioFormatRecord BuildAudioFormatRecord(uint32_t rate, uint8_t channels) {
  AudioFormatRecord r{};
  wire::WriteLe32(r.data(), 20);
  wire::WriteLe32(r.data() + 4, channels);
  wire::WriteLe32(r.data() + 8, rate);
  wire::WriteLe32(r.data() + 12, kObjectTypeLc);
  const int index = SamplingFrequencyIndex(rate);
  const uint16_t asc = static_cast<uint16_t>(kObjectTypeLc << 11 |
                                             static_cast<unsigned>(index < 0 ? 15 : index) << 7 |
                                             (channels & 0x0Fu) << 3);
  wire::WriteBe16(r.data() + 16, asc);
  wire::WriteLe16(r.data() + 18, 0);
  return r;
}

bool AacEncoderSupportsRate(uint32_t rate) {
  return SamplingFrequencyIndex(rate) >= 0 && rate != 7350;
}

AacEncoder::~AacEncoder() { Close(); }

bool AacEncoder::Open(uint32_t rate, uint8_t channels) {
  Close();
  if (!AacEncoderSupportsRate(rate) || channels < 1 || channels > 6) {
    Trace("audio: AAC refuses %u Hz with %u channels\n", rate, channels);
    return false;
  }
  unsigned long inputSamples = 0;
  unsigned long maxOutputBytes = 0;
  faacEncHandle h = faacEncOpen(rate, channels, &inputSamples, &maxOutputBytes);
  if (!h) return false;
  faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(h);
  config->aacObjectType = LOW;
  config->allowMidside = 0;
  config->useLfe = 0;
  config->bitRate = rate;  // per channel
  config->bandWidth = kBandWidth;
  config->outputFormat = 1;  // ADTS
  config->inputFormat = FAAC_INPUT_16BIT;
  if (!faacEncSetConfiguration(h, config) || inputSamples == 0 || maxOutputBytes == 0) {
    faacEncClose(h);
    return false;
  }
  handle_ = h;
  bytesPerEncode_ = 16 * inputSamples / 8;
  output_.assign(maxOutputBytes, 0);
  samples_.assign(inputSamples, 0);
  return true;
}

void AacEncoder::Close() {
  if (handle_) faacEncClose(static_cast<faacEncHandle>(handle_));
  handle_ = nullptr;
  bytesPerEncode_ = 0;
  output_.clear();
  samples_.clear();
}

int AacEncoder::Encode(const uint8_t* pcm) {
  if (!handle_) return -1;
  for (size_t i = 0; i < samples_.size(); ++i) {
    samples_[i] = static_cast<int16_t>(wire::ReadLe16(pcm + 2 * i));
  }
  // With FAAC_INPUT_16BIT the input is read as 16-bit samples despite the pointer type.
  return faacEncEncode(static_cast<faacEncHandle>(handle_),
                       reinterpret_cast<int32_t*>(samples_.data()),
                       static_cast<unsigned>(samples_.size()), output_.data(),
                       static_cast<unsigned>(output_.size()));
}

}  // namespace tolvane

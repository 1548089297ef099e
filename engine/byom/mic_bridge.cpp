#include "engine/byom/mic_bridge.h"

#include "engine/byom/mic_pcm_out.h"
#include "engine/media/aac_decoder.h"
#include "engine/media/pcm_player.h"
#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "platform/sys/trace.h"

namespace tolvane {

MicBridge::MicBridge(const ByomHooks& hooks) : hooks_(hooks) {}

MicBridge::~MicBridge() {
  StopMicThread();
  std::shared_ptr<PcmPlayer> writer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writer = writer_;
  }
  if (writer) writer->Stop();
}

bool MicBridge::StartMicThread() {
  return thread_.Start([this] { MicThread(); });
}

void MicBridge::StopMicThread() { thread_.Stop(); }

std::shared_ptr<BYOMMicDevice> MicBridge::Device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

void MicBridge::Send(uint16_t type) {
  if (hooks_.send) hooks_.send(type, nullptr, 0);
}

bool MicBridge::IsInUse() {
  auto device = Device();
  return device && device->IsInUse();
}

void MicBridge::MicThread() {
  auto device = std::make_shared<BYOMMicDevice>(hooks_.makeMic ? hooks_.makeMic() : nullptr);
  bool opened = false;
  for (int i = 0; i < hooks_.openTries && thread_.Running(); ++i) {
    if ((opened = device->OpenDevice())) break;
    thread_.Wait(hooks_.openRetryDelay);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = device;
  }
  if (!opened) Trace("microphone: the BYOM microphone is not available\n");
  bool reported = false;
  while (opened && thread_.Running()) {
    device->Recover();  // the sound server may have restarted since the last poll
    if (!hooks_.panelConnected || hooks_.panelConnected()) {
      const bool inUse = device->IsInUse() && Engine().buildSwitches.micFeature.load() != 0;
      if (inUse != reported) Send(inUse ? MSG_MIC_IN_USE : MSG_MIC_RELEASED);
      reported = inUse;
    }
    thread_.Wait(hooks_.pollInterval);
  }
  Send(MSG_MIC_RELEASED);
}

bool MicBridge::CreateMicDecoder() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return false;
  if (decoder_) return true;
  auto writer = std::make_shared<PcmPlayer>(std::make_unique<MicPcmOut>(device_));
  if (!writer->Running()) return false;  // no writer thread: the next audio tries again
  decoder_ = AacDecoder::Create();
  if (decoder_) writer_ = std::move(writer);
  return decoder_ != nullptr;
}

bool MicBridge::HasDecoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoder_ != nullptr;
}

size_t MicBridge::QueuedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_ ? writer_->Queued() : 0;
}

void MicBridge::WriteMicAudio(const uint8_t* data, size_t len) {
  if (!data || len == 0) return;
  std::shared_ptr<AacDecoder> decoder;
  std::shared_ptr<PcmPlayer> writer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    decoder = decoder_;
    writer = writer_;
  }
  if (!decoder || !writer) return;
  std::lock_guard<std::mutex> decoding(decodeMutex_);
  decoder->Decode(data, len, [&writer](const int16_t* pcm, const AacFrameInfo& info) {
    if (info.frameSize <= 0 || info.channels <= 0) return;
    writer->Queue(info.sampleRate, info.channels, pcm, static_cast<size_t>(info.frameSize) * info.channels);
  });
}

}  // namespace tolvane

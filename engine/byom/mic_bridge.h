#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/bridge_thread.h"
#include "engine/byom/byom_hooks.h"
#include "engine/byom/byom_mic_device.h"

namespace tolvane {

class AacDecoder;
class PcmPlayer;

// The BYOM microphone: a thread that tells the panel when an application starts or stops
// recording from it, and the decoder that turns the panel's AAC into its PCM. Every method
// may be called from any thread.
class MicBridge {
 public:
  explicit MicBridge(const ByomHooks& hooks);
  ~MicBridge();
  MicBridge(const MicBridge&) = delete;
  MicBridge& operator=(const MicBridge&) = delete;

  // Starts the microphone thread unless one runs; false when one does.
  bool StartMicThread();
  // Clears the run flag and joins the thread (program end).
  void StopMicThread();
  bool ThreadRuns() const { return thread_.Running(); }

  // True while an application records from the microphone; false before it opened.
  bool IsInUse();
  // Makes the microphone's AAC decoder and its writer once the device exists. False when
  // there are none afterwards (no device yet, or the system refused the writer's thread).
  bool CreateMicDecoder();
  bool HasDecoder() const;
  // One MSG_MIC_AUDIO payload (AAC in ADTS frames), `len` the payload's own length: every
  // whole frame in it is decoded and queued for the microphone's writer thread (a bounded
  // queue: when the sound server lags, the oldest blocks go). Dropped without a decoder,
  // device or data.
  void WriteMicAudio(const uint8_t* data, size_t len);
  // Blocks waiting for the writer thread (for tests and diagnostics).
  size_t QueuedBlocks() const;

 private:
  void MicThread();
  std::shared_ptr<BYOMMicDevice> Device() const;
  void Send(uint16_t type);

  const ByomHooks& hooks_;
  mutable std::mutex mutex_;  // the device and decoder pointers
  std::shared_ptr<BYOMMicDevice> device_;
  std::shared_ptr<AacDecoder> decoder_;
  std::shared_ptr<PcmPlayer> writer_;  // made with the decoder; its thread writes the device
  // Held while a payload is decoded: the panel link and the dongle may both deliver.
  std::mutex decodeMutex_;

  BridgeThread thread_;  // last: joined before the members it uses go
};

}  // namespace tolvane

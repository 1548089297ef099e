#include "engine/companions/audio_caster.h"

#include <chrono>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "platform/sys/thread_start.h"

namespace tolvane {

AudioCaster::AudioCaster(PanelSendFn send, const std::atomic<int>& castState,
                         const std::atomic<uint8_t>& stopRequest,
                         const std::atomic<int>& audioEnabled, const NotifierSlot& mainWindow)
    : castState_(castState),
      stopRequest_(stopRequest),
      audioEnabled_(audioEnabled),
      mainWindow_(mainWindow),
      encoder_(std::move(send)) {}

AudioCaster::~AudioCaster() { StopAudioThread(); }

bool AudioCaster::HasThread() const {
  std::lock_guard<std::mutex> lock(threadMutex_);
  return thread_.joinable();
}

bool AudioCaster::StartAudioThread(int delayMs) {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (audioEnabled_ == 0 || thread_.joinable()) return thread_.joinable();
  audioDelayMs_ = delayMs;
  {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    stop_ = false;
  }
  capture_.ClearStop();
  return StartThread(thread_, [this] { AudioThread(); }, "audio");
}

void AudioCaster::StopAudioThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> stopLock(stopMutex_);
      stop_ = true;
    }
    stopCv_.notify_all();
    capture_.Stop();
    thread_.join();
  }
  encoder_.Reset();
}

bool AudioCaster::SleepUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void AudioCaster::AudioThread() {
  const int delay = audioDelayMs_.exchange(0);
  if (delay > 0 && !SleepUnlessStopped(delay)) return;
  if (castState_ != CAST_ACTIVE || stopRequest_ != 0 || audioEnabled_ == 0) return;
  mainWindow_.Post(UWM_AUDIO_STARTED);
  capture_.Run([this](const audio::PcmFormat& format, const uint8_t* pcm, size_t bytes) {
    return OnCapturedAudio(format, pcm, bytes);
  });
  mainWindow_.Post(UWM_AUDIO_ENDED);
  encoder_.Reset();
}

int AudioCaster::OnCapturedAudio(const audio::PcmFormat& format, const uint8_t* pcm,
                                 size_t bytes) {
  if (stopRequest_ != 0) return -1;
  if (capture_.UsingByom() && capture_.ByomMuted()) return 0;
  encoder_.Push(format, pcm, bytes);
  return 1;
}

}  // namespace tolvane

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/pcm_out.h"

namespace tolvane {

// Plays PCM blocks on a PcmOut from a writer thread of its own, so the thread that delivers
// them never waits for the device. The device opens on the first block's format and reopens
// when the format changes or after a failed write.
class PcmPlayer {
 public:
  // Beyond this many waiting blocks the oldest is dropped: the sound stays near real time.
  static constexpr size_t kMaxQueuedBlocks = 32;

  // Without its writer thread (the system refused one) the player is stopped from the start:
  // Running() is false and every Queue is refused.
  explicit PcmPlayer(std::unique_ptr<PcmOut> out);
  ~PcmPlayer();
  PcmPlayer(const PcmPlayer&) = delete;
  PcmPlayer& operator=(const PcmPlayer&) = delete;

  // Queues samples x channels interleaved 16-bit samples; false after Stop.
  bool Queue(int sampleRate, int channels, const int16_t* pcm, size_t samples);
  // Drops what waits, ends a write that waits for the device, lets what the device holds
  // play out (for a bounded time) and closes the device. Never waits for a stuck server
  // longer than the device's drain limit.
  void Stop();
  // False after Stop, or when the writer thread could not be made.
  bool Running() const;
  size_t Queued() const;

 private:
  struct Block {
    int rate;
    int channels;
    std::vector<int16_t> pcm;
  };
  void WriterThread();
  void Play(const Block& block);

  std::unique_ptr<PcmOut> out_;  // touched by the writer thread only, then by Stop after join
  int openRate_ = 0;
  int openChannels_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> queue_;
  bool running_ = true;
  std::thread thread_;
};

}  // namespace tolvane

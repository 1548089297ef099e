#include "engine/media/pcm_player.h"

#include <cstdio>

#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {

PcmPlayer::PcmPlayer(std::unique_ptr<PcmOut> out) : out_(std::move(out)) {
  if (!StartThread(thread_, [this] { WriterThread(); }, "pcm player")) running_ = false;
}

PcmPlayer::~PcmPlayer() { Stop(); }

bool PcmPlayer::Queue(int sampleRate, int channels, const int16_t* pcm, size_t samples) {
  if (pcm == nullptr || samples == 0 || sampleRate <= 0 || channels <= 0) return false;
  Block block{sampleRate, channels, std::vector<int16_t>(pcm, pcm + samples)};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return false;
  if (queue_.size() >= kMaxQueuedBlocks) queue_.pop_front();
  queue_.push_back(std::move(block));
  wake_.notify_one();
  return true;
}

bool PcmPlayer::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t PcmPlayer::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void PcmPlayer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    queue_.clear();
  }
  wake_.notify_all();
  // A block may be waiting for a sound server that has stopped taking data: end that wait,
  // so that the join below, and with it the caller, is never held by the server.
  if (out_) out_->Interrupt();
  if (thread_.joinable()) thread_.join();
  if (out_ && out_->IsOpen()) {
    out_->Drain();
    out_->Close();
  }
}

void PcmPlayer::WriterThread() {
  for (;;) {
    Block block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !running_ || !queue_.empty(); });
      if (!running_) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    Play(block);
  }
}

void PcmPlayer::Play(const Block& block) {
  if (!out_) return;
  if (out_->IsOpen() && (block.rate != openRate_ || block.channels != openChannels_)) {
    out_->Drain();
    out_->Close();
  }
  if (!out_->IsOpen()) {
    if (!out_->Open(block.rate, block.channels)) {
      fprintf(stderr, "tolvane: cannot open the sound output (%d Hz, %d channels)\n", block.rate,
              block.channels);
      return;  // the next block tries again
    }
    openRate_ = block.rate;
    openChannels_ = block.channels;
  }
  if (!out_->Write(block.pcm.data(), block.pcm.size() * sizeof(int16_t))) {
    out_->Close();  // the next block reopens
  }
}

}  // namespace tolvane

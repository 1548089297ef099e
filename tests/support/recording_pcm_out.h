#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/pcm_out.h"

namespace tolvane::test {

// A PcmOut that records what it is asked to do. The record outlives the device (the player
// owns and deletes the device), so tests keep the shared Log.
class RecordingPcmOut : public PcmOut {
 public:
  struct Log {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> opens;  // rate, channels
    std::vector<size_t> writes;              // bytes of each block
    std::vector<int16_t> samples;            // everything written, interleaved
    int closes = 0;
    int failOpens = 0;   // the next n opens fail
    int failWrites = 0;  // the next n writes fail
    bool holdWrites = false;  // writes wait until Interrupt (a server that takes nothing)
    bool interrupted = false;
    bool writeEndedByInterrupt = false;

    bool holding = false;  // a write waits in holdWrites

    bool WaitForWrites(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> lock(mutex);
      return cv.wait_for(lock, limit, [&] { return writes.size() >= n; });
    }
  };

  explicit RecordingPcmOut(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~RecordingPcmOut() override { Close(); }

  bool Open(int rate, int channels) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->opens.emplace_back(rate, channels);
    if (log_->failOpens > 0) {
      --log_->failOpens;
      return false;
    }
    open_ = true;
    return true;
  }
  bool Write(const int16_t* s, size_t bytes) override {
    std::unique_lock<std::mutex> lock(log_->mutex);
    if (log_->holdWrites) {
      log_->holding = true;
      log_->cv.notify_all();
      // The guard only keeps a broken stop from hanging the test for good.
      log_->writeEndedByInterrupt =
          log_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return log_->interrupted; });
      return false;
    }
    if (!open_) return false;
    log_->writes.push_back(bytes);
    log_->cv.notify_all();
    if (log_->failWrites > 0) {
      --log_->failWrites;
      return false;
    }
    log_->samples.insert(log_->samples.end(), s, s + bytes / 2);
    return true;
  }
  void Drain() override {}
  void Close() override {
    if (!open_) return;
    std::lock_guard<std::mutex> lock(log_->mutex);
    open_ = false;
    ++log_->closes;
  }
  bool IsOpen() const override { return open_; }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->interrupted = true;
    log_->cv.notify_all();
  }

 private:
  std::shared_ptr<Log> log_;
  bool open_ = false;
};

}  // namespace tolvane::test

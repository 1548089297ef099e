#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// Records a PulseAudio source (a sink's monitor) as 48 kHz stereo 16-bit while it lives.
// The constructor returns once the first samples arrived: a new record stream may take a
// moment before the server feeds it, and sound played meanwhile would be missed.
class MonitorRecorder {
 public:
  static constexpr int kRate = 48000;
  explicit MonitorRecorder(const std::string& source = "speakers.monitor");
  ~MonitorRecorder();
  bool ok() const { return ok_; }
  // Channel 0 or 1 of what was recorded so far.
  std::vector<int16_t> Channel(int channel);
  // The loudest stretch of `frames` samples per channel (where the sound is).
  std::vector<int16_t> LoudestStretch(int channel, size_t frames);
  // Whether the last 200 ms recorded hold a loud, steady tone of about `hz`.
  bool HearsTone(double hz = 440.0);

 private:
  void Run();
  void* stream_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<int16_t> samples_;
  std::thread thread_;
};

}  // namespace tolvane::test

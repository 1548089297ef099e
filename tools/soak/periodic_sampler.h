#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/soak/soak_summary.h"

namespace tolvane::soak {

// Samples this process every `period` from Start until Stop (which takes a last sample),
// handing each to `onSample` on the sampler's own thread.
class PeriodicSampler {
 public:
  using OnSample = std::function<void(const TimedSample&)>;

  PeriodicSampler(std::chrono::milliseconds period, OnSample onSample);
  ~PeriodicSampler();
  PeriodicSampler(const PeriodicSampler&) = delete;
  PeriodicSampler& operator=(const PeriodicSampler&) = delete;

  // False when the system refused the thread.
  bool Start();
  void Stop();
  std::vector<TimedSample> Samples() const;

 private:
  void Run();
  void TakeSample();

  const std::chrono::milliseconds period_;
  const OnSample onSample_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<TimedSample> samples_;
  std::thread thread_;
};

}  // namespace tolvane::soak

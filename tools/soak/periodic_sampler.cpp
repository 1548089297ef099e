#include "tools/soak/periodic_sampler.h"

#include <unistd.h>

#include "platform/sys/thread_start.h"

namespace tolvane::soak {

PeriodicSampler::PeriodicSampler(std::chrono::milliseconds period, OnSample onSample)
    : period_(period), onSample_(std::move(onSample)) {}

PeriodicSampler::~PeriodicSampler() { Stop(); }

bool PeriodicSampler::Start() {
  start_ = std::chrono::steady_clock::now();
  return StartThread(thread_, [this] { Run(); }, "soak sampler");
}

void PeriodicSampler::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<TimedSample> PeriodicSampler::Samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

void PeriodicSampler::Run() {
  auto next = start_;
  for (;;) {
    TakeSample();
    next += period_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
  }
  // The last state, unless the periodic sample has just taken it.
  if (std::chrono::steady_clock::now() - (next - period_) > std::chrono::seconds(1)) TakeSample();
}

void PeriodicSampler::TakeSample() {
  TimedSample t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  t.sample = ReadProcessSample(getpid());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back(t);
  }
  if (onSample_) onSample_(t);
}

}  // namespace tolvane::soak

#include "tests/support/monitor_recorder.h"

#include <pulse/simple.h>

#include <chrono>
#include <cmath>

#include "tests/support/tone_analysis.h"

namespace tolvane::test {

MonitorRecorder::MonitorRecorder(const std::string& source) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "tolvane-test", PA_STREAM_RECORD, source.c_str(),
                               "monitor", &spec, nullptr, &attr, &error);
  if (s == nullptr) return;
  stream_ = s;
  ok_ = true;
  thread_ = std::thread(&MonitorRecorder::Run, this);
  std::unique_lock<std::mutex> lock(mutex_);
  ok_ = recorded_.wait_for(lock, std::chrono::seconds(10), [this] { return !samples_.empty(); });
}

MonitorRecorder::~MonitorRecorder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (stream_ != nullptr) pa_simple_free(static_cast<pa_simple*>(stream_));
}

void MonitorRecorder::Run() {
  std::vector<int16_t> chunk(960 * 2);  // 20 ms
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(static_cast<pa_simple*>(stream_), chunk.data(), chunk.size() * 2, &error) < 0) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    recorded_.notify_all();
  }
}

std::vector<int16_t> MonitorRecorder::Channel(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int16_t> out;
  for (size_t i = static_cast<size_t>(channel); i < samples_.size(); i += 2) out.push_back(samples_[i]);
  return out;
}

std::vector<int16_t> MonitorRecorder::LoudestStretch(int channel, size_t frames) {
  const std::vector<int16_t> all = Channel(channel);
  if (all.size() <= frames) return all;
  size_t best = 0;
  double bestEnergy = -1;
  for (size_t start = 0; start + frames <= all.size(); start += frames / 4) {
    double e = 0;
    for (size_t i = start; i < start + frames; ++i) e += double(all[i]) * all[i];
    if (e > bestEnergy) {
      bestEnergy = e;
      best = start;
    }
  }
  return std::vector<int16_t>(all.begin() + best, all.begin() + best + frames);
}

bool MonitorRecorder::HearsTone(double hz) {
  constexpr size_t kStretch = kRate / 5;
  const std::vector<int16_t> all = Channel(0);
  if (all.size() < kStretch) return false;
  const std::vector<int16_t> last(all.end() - kStretch, all.end());
  const ToneEstimate tone = EstimateTone(last, kRate);
  return tone.loudSamples > kStretch / 2 && std::abs(tone.hz - hz) < 20.0;
}

}  // namespace tolvane::test

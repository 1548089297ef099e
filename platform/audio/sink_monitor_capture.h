#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct pa_stream;

// Records what a playback sink plays (its monitor source) as interleaved signed 16-bit
// little-endian PCM at a rate and channel count of the caller's choice; the server
// converts from the sink's own format. The stream's callback only queues the data; the
// reader takes it on its own thread.
namespace tolvane::audio {

class PulseServer;

struct PcmFormat {
  uint32_t rate = 0;
  uint8_t channels = 0;
  uint32_t BytesPerFrame() const { return 2u * channels; }
  bool operator==(const PcmFormat&) const = default;
};

class SinkMonitorCapture {
 public:
  // Data not read for this long is dropped, oldest first, so a stalled reader never
  // lets the queue grow.
  static constexpr uint32_t kMaxQueuedMs = 1000;
  static constexpr uint32_t kFragmentMs = 10;

  explicit SinkMonitorCapture(PulseServer& server);
  ~SinkMonitorCapture();
  SinkMonitorCapture(const SinkMonitorCapture&) = delete;
  SinkMonitorCapture& operator=(const SinkMonitorCapture&) = delete;

  // Starts recording the monitor source `monitorSource` in `format`. False on failure.
  bool Open(const std::string& monitorSource, PcmFormat format);
  void Close();
  PcmFormat Format() const { return format_; }

  enum class ReadResult { kData, kTimeout, kFailed };
  // Waits up to `timeout` for captured PCM and moves all of it into `out` (replacing its
  // contents). kFailed once the stream has died (its source went away, server lost).
  ReadResult Read(std::vector<uint8_t>& out, std::chrono::milliseconds timeout);

 private:
  static void OnState(pa_stream* s, void* userdata);
  static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
  void Queue(const uint8_t* data, size_t bytes);

  PulseServer& server_;
  pa_stream* stream_ = nullptr;
  PcmFormat format_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queuedBytes_ = 0;
  size_t maxQueuedBytes_ = 0;
  std::atomic<bool> failed_{false};
};

}  // namespace tolvane::audio

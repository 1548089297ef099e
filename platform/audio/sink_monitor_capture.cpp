#include "platform/audio/sink_monitor_capture.h"

#include <pulse/pulseaudio.h>

#include "platform/audio/pulse_server.h"
#include "platform/sys/trace.h"

namespace tolvane::audio {

SinkMonitorCapture::SinkMonitorCapture(PulseServer& server) : server_(server) {}

SinkMonitorCapture::~SinkMonitorCapture() { Close(); }

bool SinkMonitorCapture::Open(const std::string& monitorSource, PcmFormat format) {
  Close();
  if (!server_.Mainloop() || format.rate == 0 || format.channels == 0 ||
      format.channels > PA_CHANNELS_MAX) {
    return false;
  }
  format_ = format;
  maxQueuedBytes_ = static_cast<size_t>(format.rate) * format.BytesPerFrame() * kMaxQueuedMs / 1000;
  failed_ = false;

  MainloopLock lock(server_.Mainloop());
  const pa_sample_spec spec{PA_SAMPLE_S16LE, format.rate, format.channels};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(server_.Context(), "Cast audio", &spec, &map);
  if (!stream_) return false;
  pa_stream_set_state_callback(stream_, OnState, this);
  pa_stream_set_read_callback(stream_, OnRead, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(format.rate * format.BytesPerFrame() * kFragmentMs / 1000);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, monitorSource.c_str(), &attr, flags) < 0) {
    Trace("audio: cannot record %s\n", monitorSource.c_str());
  } else {
    const bool settled = server_.AwaitAnswer([this] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (settled && pa_stream_get_state(stream_) == PA_STREAM_READY) return true;
    Trace("audio: recording %s failed\n", monitorSource.c_str());
  }
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  return false;
}

void SinkMonitorCapture::Close() {
  if (stream_) {
    MainloopLock lock(server_.Mainloop());
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  queuedBytes_ = 0;
}

SinkMonitorCapture::ReadResult SinkMonitorCapture::Read(std::vector<uint8_t>& out,
                                                        std::chrono::milliseconds timeout) {
  out.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, timeout, [this] { return !queue_.empty() || failed_.load(); });
  if (queue_.empty()) return failed_ || !stream_ ? ReadResult::kFailed : ReadResult::kTimeout;
  out.reserve(queuedBytes_);
  for (const auto& chunk : queue_) out.insert(out.end(), chunk.begin(), chunk.end());
  queue_.clear();
  queuedBytes_ = 0;
  return ReadResult::kData;
}

void SinkMonitorCapture::OnState(pa_stream* s, void* userdata) {
  auto* self = static_cast<SinkMonitorCapture*>(userdata);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->failed_ = true;
    }
    self->cv_.notify_all();
  }
  pa_threaded_mainloop_signal(self->server_.Mainloop(), 0);
}

void SinkMonitorCapture::OnRead(pa_stream* s, size_t, void* userdata) {
  auto* self = static_cast<SinkMonitorCapture*>(userdata);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &bytes) < 0) return;
    if (bytes == 0) return;
    // A hole (data == nullptr) carries no samples; it is skipped like silence lost.
    if (data) self->Queue(static_cast<const uint8_t*>(data), bytes);
    pa_stream_drop(s);
  }
}

void SinkMonitorCapture::Queue(const uint8_t* data, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(data, data + bytes);
    queuedBytes_ += bytes;
    // Keep whole chunks, each a whole number of frames as the server delivers them.
    while (queuedBytes_ > maxQueuedBytes_ && queue_.size() > 1) {
      queuedBytes_ -= queue_.front().size();
      queue_.pop_front();
    }
  }
  cv_.notify_one();
}

}  // namespace tolvane::audio

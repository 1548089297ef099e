#include "platform/audio/pcm_out.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// Played buffer kept near 100 ms so a stop or a drain never waits long.
constexpr int kTargetLatencyMs = 100;
// What is buffered plays out in about kTargetLatencyMs; a server that has not taken it by
// then is stuck, and a stop must not wait for it.
constexpr pa_usec_t kDrainLimitUs = 1000 * PA_USEC_PER_MSEC;
constexpr auto kStreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);

// A playback stream on a connection and mainloop thread of its own. Every wait for the
// server (connecting, room in the buffer, draining) can be ended: by Interrupt from another
// thread, and a drain also by its time limit. pa_simple offers neither.
class PulsePcmOut : public PcmOut {
 public:
  PulsePcmOut(std::string name, std::string sink) : name_(std::move(name)), sink_(std::move(sink)) {}
  ~PulsePcmOut() override { Close(); }

  bool Open(int sampleRate, int channels) override {
    Close();
    if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX)) return false;
    if (interrupted_.load()) return false;
    if (!Connect()) {
      Close();
      return false;
    }
    if (!StartStream(sampleRate, channels)) {
      Trace("pcm out: cannot open %d Hz x %d\n", sampleRate, channels);
      Close();
      return false;
    }
    return true;
  }

  bool Write(const int16_t* samples, size_t bytes) override {
    if (stream_ == nullptr) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(samples);
    pa_threaded_mainloop_lock(loop_);
    bool ok = true;
    while (ok && bytes > 0) {
      ok = WaitFor([this] { return !Ready() || Writable() > 0; }, 0, true) && Ready();
      if (!ok) break;
      const size_t n = std::min(Writable(), bytes);
      ok = pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) == 0;
      data += n;
      bytes -= n;
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok && !interrupted_.load()) Trace("pcm out: write failed\n");
    return ok;
  }

  void Drain() override {
    if (stream_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (Ready()) {
      if (pa_operation* op = pa_stream_drain(stream_, &PulsePcmOut::OnStreamSuccess, this)) {
        const bool done = WaitFor(
            [this, op] { return !Ready() || pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
            kDrainLimitUs, false);
        if (!done) {
          Trace("pcm out: the sound server did not play out in time\n");
          pa_operation_cancel(op);
        }
        pa_operation_unref(op);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  void Close() override {
    pa_threaded_mainloop* loop = loop_;
    if (loop == nullptr) return;
    pa_threaded_mainloop_lock(loop);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    {
      std::lock_guard<std::mutex> lock(loopMutex_);  // Interrupt no longer reaches it
      loop_ = nullptr;
    }
    pa_threaded_mainloop_free(loop);
  }

  bool IsOpen() const override { return stream_ != nullptr; }

  void Interrupt() override {
    interrupted_ = true;
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (loop_ == nullptr) return;
    // Taking the lock orders this after the waiter's last look at the flag.
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  static void OnContextState(pa_context*, void* self) { static_cast<PulsePcmOut*>(self)->Signal(); }
  static void OnStreamState(pa_stream*, void* self) { static_cast<PulsePcmOut*>(self)->Signal(); }
  static void OnStreamWrite(pa_stream*, size_t, void* self) { static_cast<PulsePcmOut*>(self)->Signal(); }
  static void OnStreamSuccess(pa_stream*, int, void* self) { static_cast<PulsePcmOut*>(self)->Signal(); }
  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* out = static_cast<PulsePcmOut*>(self);
    out->timerExpired_ = true;
    out->Signal();
  }
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Mainloop and context up and connected (or failed, interrupted).
  bool Connect() {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return false;
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      loop_ = loop;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tolvane");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &PulsePcmOut::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    const bool ready = WaitFor(
        [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                        pa_context_get_state(context_) == PA_CONTEXT_READY; },
        0, true) && pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
    return ready;
  }

  bool StartStream(int sampleRate, int channels) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(sampleRate);
    spec.channels = static_cast<uint8_t>(channels);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyMs * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_threaded_mainloop_lock(loop_);
    stream_ = pa_stream_new(context_, name_.c_str(), &spec, nullptr);
    bool ok = stream_ != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream_, &PulsePcmOut::OnStreamState, this);
      pa_stream_set_write_callback(stream_, &PulsePcmOut::OnStreamWrite, this);
      ok = pa_stream_connect_playback(stream_, sink_.empty() ? nullptr : sink_.c_str(), &attr,
                                      kStreamFlags, nullptr, nullptr) == 0;
    }
    ok = ok &&
         WaitFor([this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                 pa_stream_get_state(stream_) == PA_STREAM_READY; },
                 0, true) &&
         Ready();
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // With the mainloop locked.
  bool Ready() const {
    return context_ != nullptr && stream_ != nullptr &&
           pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  size_t Writable() const {
    const size_t n = pa_stream_writable_size(stream_);
    return n == static_cast<size_t>(-1) ? 0 : n;
  }

  // With the mainloop locked: waits until done() holds (true), or the time limit passes
  // (limitUs > 0) or, when interruptible, Interrupt is called (false).
  bool WaitFor(const std::function<bool()>& done, pa_usec_t limitUs, bool interruptible) {
    pa_time_event* timer = nullptr;
    timerExpired_ = false;
    if (limitUs > 0) timer = pa_context_rttime_new(context_, pa_rtclock_now() + limitUs, &PulsePcmOut::OnTimer, this);
    bool result = false;
    for (;;) {
      if (done()) {
        result = true;
        break;
      }
      if ((interruptible && interrupted_.load()) || timerExpired_ || (limitUs > 0 && timer == nullptr)) break;
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return result;
  }

  const std::string name_;
  const std::string sink_;
  std::atomic<bool> interrupted_{false};
  std::mutex loopMutex_;  // loop_ against Interrupt; the rest belongs to the using thread
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timerExpired_ = false;  // under the mainloop lock
};

}  // namespace

std::unique_ptr<PcmOut> CreatePulsePcmOut(const std::string& streamName, const std::string& sink) {
  return std::make_unique<PulsePcmOut>(streamName, sink);
}

}  // namespace tolvane

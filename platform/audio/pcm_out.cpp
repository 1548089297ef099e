#include "platform/audio/pcm_out.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// Played buffer kept near 100 ms so a stop or a drain never waits long.
constexpr int kTargetLatencyMs = 100;

class PulsePcmOut : public PcmOut {
 public:
  PulsePcmOut(std::string name, std::string sink) : name_(std::move(name)), sink_(std::move(sink)) {}
  ~PulsePcmOut() override { Close(); }

  bool Open(int sampleRate, int channels) override {
    Close();
    if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX)) return false;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(sampleRate);
    spec.channels = static_cast<uint8_t>(channels);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyMs * 1000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "tolvane", PA_STREAM_PLAYBACK,
                            sink_.empty() ? nullptr : sink_.c_str(), name_.c_str(), &spec,
                            nullptr, &attr, &error);
    if (stream_ == nullptr) {
      Trace("pcm out: cannot open %d Hz x %d: %s\n", sampleRate, channels, pa_strerror(error));
      return false;
    }
    return true;
  }

  bool Write(const int16_t* samples, size_t bytes) override {
    if (stream_ == nullptr) return false;
    int error = 0;
    if (pa_simple_write(stream_, samples, bytes, &error) < 0) {
      Trace("pcm out: write failed: %s\n", pa_strerror(error));
      return false;
    }
    return true;
  }

  void Drain() override {
    int error = 0;
    if (stream_ != nullptr) pa_simple_drain(stream_, &error);
  }

  void Close() override {
    if (stream_ == nullptr) return;
    pa_simple_free(stream_);
    stream_ = nullptr;
  }

  bool IsOpen() const override { return stream_ != nullptr; }

 private:
  std::string name_;
  std::string sink_;
  pa_simple* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<PcmOut> CreatePulsePcmOut(const std::string& streamName, const std::string& sink) {
  return std::make_unique<PulsePcmOut>(streamName, sink);
}

}  // namespace tolvane

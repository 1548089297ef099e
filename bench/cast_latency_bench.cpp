// Glass to panel: the time from a change drawn on the X screen to the panel holding the
// decoded picture that shows it, through the whole cast (grab, convert, encode, send over
// loopback, reassemble, decode with openh264), and what the engine costs at a still screen
// (CPU per second and pictures per second).
//
// Opens loopback sockets: run inside a private network namespace (lo up) under an X
// server the size of the cast, e.g. Xvfb :77 -screen 0 1920x1080x24 started inside
// `unshare --net --map-root-user`, then DISPLAY=:77 build/release/bench/cast_latency_bench.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cast/cast_session.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/peers/panel_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The panel: decodes every access unit and notes when the centre turns the awaited shade.
class WatchingPanel {
 public:
  void OnMessage(const tolvane::test::PeerMessage& m) {
    if (m.type != tolvane::MSG_VIDEO_FRAME) return;
    frames_++;
    if (!decode_) return;
    if (!decoder_.Decode(m.payload.data(), m.payload.size())) return;
    const int w = decoder_.width(), h = decoder_.height();
    const uint8_t y = decoder_.picture()[static_cast<size_t>(h / 2) * w + w / 2];
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = w;
    height_ = h;
    if (awaiting_ >= 0 && (y > 128) == (awaiting_ == 1)) {
      seen_ = Clock::now();
      awaiting_ = -1;
      cv_.notify_all();
    }
  }

  void Await(int bright) {
    std::lock_guard<std::mutex> lock(mutex_);
    awaiting_ = bright;
  }
  bool WaitSeen(Clock::time_point* when) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, 3s, [this] { return awaiting_ < 0; })) return false;
    *when = seen_;
    return true;
  }
  void SetDecoding(bool on) { decode_ = on; }
  long frames() const { return frames_; }
  int width() {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
  }
  int height() {
    std::lock_guard<std::mutex> lock(mutex_);
    return height_;
  }

 private:
  tolvane::test::H264TestDecoder decoder_;
  std::atomic<bool> decode_{true};
  std::atomic<long> frames_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  int awaiting_ = -1;
  Clock::time_point seen_;
  int width_ = 0, height_ = 0;
};

void Fill(Display* d, Window root, GC gc, bool bright, int w, int h) {
  XSetForeground(d, gc, bright ? WhitePixel(d, 0) : BlackPixel(d, 0));
  XFillRectangle(d, root, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSync(d, False);
}

void BM_GlassToPanel(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  const Window root = DefaultRootWindow(d);
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  GC gc = XCreateGC(d, root, 0, nullptr);

  tolvane::test::PanelPeer peer;
  WatchingPanel panel;
  peer.KeepRecords(false);
  peer.SetLogger([&panel](const tolvane::test::PeerMessage& m) { panel.OnMessage(m); });
  peer.ReplyTo(tolvane::MSG_HEARTBEAT,
               {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT, {tolvane::MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  if (!peer.Listen()) {
    state.SkipWithError("no loopback (run inside a network namespace with lo up)");
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return;
  }
  tolvane::CastSession session;
  auto client = std::make_shared<tolvane::TcpClient>(
      [&session](tolvane::TcpClient&, const tolvane::LinkMessage& m) {
        if (!m.event && m.type == tolvane::MSG_CAPTURE_SETTINGS) session.SignalFirstFrameAnswer();
      });
  client->Connect(peer.address());
  peer.Accept(5s);
  session.SetPanelClient(client);
  session.SetCaptureSize(1920, 1080);
  session.SetResolutionPreset(0, 0, 0, 20);  // 20 fps, no adaptation

  Fill(d, root, gc, false, w, h);
  session.StartCasting(0);
  std::this_thread::sleep_for(1s);

  std::vector<double> samples;
  bool bright = false;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) {
      bright = !bright;
      // A phase that does not follow the capture clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + (i * 37) % 50));
      panel.Await(bright ? 1 : 0);
      const Clock::time_point drawn = Clock::now();
      Fill(d, root, gc, bright, w, h);
      Clock::time_point seen;
      if (!panel.WaitSeen(&seen)) {
        state.SkipWithError("the change never reached the panel");
        break;
      }
      samples.push_back(std::chrono::duration<double, std::milli>(seen - drawn).count());
    }
  }
  // The engine alone at a still screen: no decoding on the panel side.
  panel.SetDecoding(false);
  const long frames0 = panel.frames();
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(5s);
  const double cpu = CpuSeconds() - cpu0;
  const long frames = panel.frames() - frames0;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

  session.StopCasting(0);
  client->Close(true);
  peer.Stop();
  XFreeGC(d, gc);
  XCloseDisplay(d);
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  state.counters["max_ms"] = samples.back();
  state.counters["width"] = panel.width();
  state.counters["height"] = panel.height();
  state.counters["still_pictures_per_s"] = frames / seconds;
  state.counters["still_cpu_ms_per_s"] = cpu * 1000.0 / seconds;
}
BENCHMARK(BM_GlassToPanel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// soak: casts for a long time to the scripted panel and watches the casting process.
//
//   soak MINUTES CSV_FILE [SUMMARY_FILE]
//
// Runs inside a private network namespace with an X server and a sound server (see
// scripts/soak). Builds the program's engine host and drives it as the windows do: each
// minute it connects to the panel by address, shares the screen with sound and cursor,
// takes a panel tap, lets the panel enable BYOM (stand-in camera and mic), switches
// reverse projection on (the panel sends pictures) and off, shares again, and then the
// panel hangs up. Every 10 s it appends descriptors, threads and resident memory to
// CSV_FILE; at the end it prints the summary from minute 5 on (also to SUMMARY_FILE).
// Exit status 0 when every step of every minute went as expected.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "app/window_engine.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/x264_stream.h"
#include "tools/soak/counting_camera.h"
#include "tools/soak/message_counter.h"
#include "tools/soak/periodic_sampler.h"
#include "tools/soak/pointer_wiggler.h"
#include "tools/soak/soak_summary.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tolvane::WindowEngine;
using tolvane::soak::MessageCounter;

constexpr double kWarmupSeconds = 300;
constexpr auto kCycle = 60s;

// Windows' messages go nowhere: the soak reads the engine's state instead.
class DiscardingNotifier : public tolvane::EngineNotifier {
 public:
  void Post(tolvane::WindowMessage) override {}
};

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::vector<uint8_t> Be32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) tolvane::wire::AppendBe32(out, v);
  return out;
}

std::vector<uint8_t> Le32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) tolvane::wire::AppendLe32(out, static_cast<uint32_t>(v));
  return out;
}

struct Totals {
  std::atomic<int> cycle{0};
  std::atomic<int> reconnects{0};
  std::atomic<int> reverseRuns{0};
  std::atomic<int> byomEnables{0};
  std::atomic<int> failures{0};
};

void Fail(Totals* totals, int cycle, const char* step) {
  ++totals->failures;
  std::fprintf(stderr, "soak: minute %d: %s\n", cycle, step);
}

class Soak {
 public:
  Soak(WindowEngine& engine, tolvane::test::PanelPeer& peer, MessageCounter& counter, Totals& totals)
      : engine_(engine), peer_(peer), counter_(counter), totals_(totals) {
    const std::vector<tolvane::test::Yuv> colors = {{200, 90, 240}, {40, 160, 100}, {120, 128, 128},
                                                    {60, 200, 30}, {180, 40, 200}};
    panelPictures_ = tolvane::test::EncodeFlatPictures(1280, 720, colors, 5);
  }

  // One minute: returns after its last step (the panel has hung up).
  void RunCycle(int cycle, Clock::time_point start) {
    cycle_ = cycle;
    if (!Connect()) return Abandon();
    if (!Share()) return Abandon();
    EnableByom();
    WaitUntil(start + 20s);
    Tap();
    ReverseProjection();
    if (!Share()) return Abandon();
    WaitUntil(start + 55s);
    HangUp();
  }

 private:
  bool Connect() {
    if (!engine_.ConnectToAddress("127.0.0.1")) return Fail(&totals_, cycle_, "address refused"), false;
    if (!peer_.Accept(10s)) return Fail(&totals_, cycle_, "no connection"), false;
    if (!Eventually([&] { return engine_.PanelConnected(); }, 10s)) {
      return Fail(&totals_, cycle_, "not connected"), false;
    }
    if (cycle_ > 0) ++totals_.reconnects;
    return true;
  }

  bool Share() {
    const uint64_t frames = counter_.Of(tolvane::MSG_VIDEO_FRAME);
    engine_.StartSharing(0);
    if (!counter_.WaitForTotal(tolvane::MSG_VIDEO_FRAME, frames + 4, 20s)) {
      return Fail(&totals_, cycle_, "no pictures after sharing"), false;
    }
    if (engine_.CastState() != tolvane::CAST_ACTIVE) Fail(&totals_, cycle_, "cast not active");
    const uint64_t sound = counter_.Of(tolvane::MSG_AUDIO_FRAME);
    if (!counter_.WaitForTotal(tolvane::MSG_AUDIO_FRAME, sound + 4, 10s)) {
      Fail(&totals_, cycle_, "no sound frames");
    }
    return true;
  }

  void EnableByom() {
    const uint64_t inUse = counter_.Of(tolvane::MSG_CAMERA_IN_USE);
    peer_.Send(tolvane::MSG_BYOM_ENABLE);
    if (counter_.WaitForTotal(tolvane::MSG_CAMERA_IN_USE, inUse + 1, 10s)) {
      ++totals_.byomEnables;
    } else {
      Fail(&totals_, cycle_, "BYOM camera not reported");
    }
  }

  // A tap in the middle of the shared picture.
  void Tap() {
    const auto tap = Le32s({640, 360, 0, 0, 0});
    peer_.Send(tolvane::MSG_TOUCH_DOWN, tap);
    peer_.Send(tolvane::MSG_TOUCH_UP, tap);
  }

  // The panel's screen for ten seconds at 15 pictures a second, then the panel stops it.
  void ReverseProjection() {
    engine_.StopSharing(0);
    if (!engine_.StartReverseProjection()) return Fail(&totals_, cycle_, "reverse refused");
    if (!Eventually([&] { return engine_.ReverseProjectionActive(); }, 5s)) {
      return Fail(&totals_, cycle_, "reverse not active");
    }
    const auto end = Clock::now() + 10s;
    for (size_t i = 0; Clock::now() < end; ++i) {
      const auto& unit = panelPictures_[i % panelPictures_.size()];
      peer_.Send({.type = tolvane::MSG_VIDEO_FRAME, .payload = unit, .fragment_size = 16384});
      std::this_thread::sleep_for(66ms);
    }
    peer_.Send(tolvane::MSG_REVERSE_STOP);
    if (!Eventually([&] { return !engine_.ReverseProjectionActive(); }, 5s)) {
      return Fail(&totals_, cycle_, "reverse did not stop");
    }
    ++totals_.reverseRuns;
  }

  void HangUp() {
    peer_.CloseConnection();
    if (!Eventually([&] { return !engine_.PanelConnected(); }, 15s)) {
      Fail(&totals_, cycle_, "hang-up not noticed");
      engine_.Disconnect();
    }
  }

  // A failed step: start the next minute from a closed link.
  void Abandon() {
    engine_.Disconnect();
    peer_.CloseConnection();
  }

  static void WaitUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }

  WindowEngine& engine_;
  tolvane::test::PanelPeer& peer_;
  MessageCounter& counter_;
  Totals& totals_;
  int cycle_ = 0;
  std::vector<std::vector<uint8_t>> panelPictures_;
};

std::string CsvRow(const tolvane::soak::TimedSample& t, const MessageCounter& counter, const Totals& totals) {
  char line[400];
  std::snprintf(line, sizeof line, "%.1f,%d,%lld,%lld,%lld,%lld,%llu,%llu,%llu,%d,%d,%d,%d\n", t.seconds,
                totals.cycle.load(), static_cast<long long>(t.sample.descriptors),
                static_cast<long long>(t.sample.threads), static_cast<long long>(t.sample.rssKb),
                static_cast<long long>(t.sample.heapInUseKb),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_VIDEO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_AUDIO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_CURSOR_POSITION)),
                totals.reconnects.load(), totals.reverseRuns.load(), totals.byomEnables.load(),
                totals.failures.load());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: soak MINUTES CSV_FILE [SUMMARY_FILE]\n");
    return 2;
  }
  const int minutes = std::atoi(argv[1]);
  FILE* csv = std::fopen(argv[2], "w");
  if (csv == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  std::fputs("seconds,minute,descriptors,threads,rss_kb,heap_in_use_kb,video_frames,audio_frames,"
             "cursor_positions,reconnects,reverse_runs,byom_enables,failures\n", csv);
  std::fflush(csv);

  MessageCounter counter;
  Totals totals;
  tolvane::test::PanelPeer peer;
  if (!peer.Listen()) {
    std::fprintf(stderr, "soak: the panel cannot listen\n");
    return 2;
  }
  peer.KeepRecords(false);
  peer.SetLogger([&counter](const tolvane::test::PeerMessage& m) { counter.Count(m); });
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  peer.ReplyTo(tolvane::MSG_HEARTBEAT, {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT, {tolvane::MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  peer.ReplyTo(tolvane::MSG_REVERSE_START, {tolvane::MSG_RECEIVER_SCREEN_SIZE, Be32s({1280, 720})});

  auto cameraFrames = std::make_shared<std::atomic<uint64_t>>(0);
  auto mic = std::make_shared<tolvane::test::FakeMicDevice>();

  tolvane::soak::PeriodicSampler sampler(10s, [&](const tolvane::soak::TimedSample& t) {
    const std::string row = CsvRow(t, counter, totals);
    std::fputs(row.c_str(), csv);
    std::fflush(csv);
    std::fputs(row.c_str(), stdout);
    std::fflush(stdout);
  });
  {
    tolvane::EngineHost::Options options;  // only the BYOM devices, which need drivers, are stand-ins
    options.makeCamera = [cameraFrames] {
      return std::make_unique<tolvane::soak::CountingCamera>(cameraFrames);
    };
    options.makeMic = [mic] { return mic->MakeMic(); };
    tolvane::EngineHost host(options);
    WindowEngine& engine = host;
    engine.SetMainWindow(std::make_shared<DiscardingNotifier>());
    engine.SetAudioEnabled(true);
    tolvane::soak::PointerWiggler pointer(100ms);
    if (!pointer.Start()) std::fprintf(stderr, "soak: no X display for the pointer\n");

    Soak soak(engine, peer, counter, totals);
    sampler.Start();
    const auto begin = Clock::now();
    for (int cycle = 0; cycle < minutes; ++cycle) {
      totals.cycle = cycle;
      const auto start = begin + cycle * kCycle;
      soak.RunCycle(cycle, start);
      std::this_thread::sleep_until(start + kCycle);
    }
    sampler.Stop();  // the last sample while the engine still lives
    pointer.Stop();
    engine.Disconnect();
    engine.SetMainWindow(nullptr);
  }
  peer.Stop();
  std::fclose(csv);

  const auto summary = tolvane::soak::Summarize(sampler.Samples(), kWarmupSeconds);
  std::string text = tolvane::soak::FormatSummary(summary, kWarmupSeconds);
  char tail[400];
  std::snprintf(tail, sizeof tail,
                "\nMinutes: %d; reconnects: %d; reverse runs: %d; BYOM enables: %d; pictures sent: %llu; "
                "sound frames sent: %llu; cursor positions sent: %llu; BYOM camera frames: %llu; failed steps: %d\n",
                minutes, totals.reconnects.load(), totals.reverseRuns.load(), totals.byomEnables.load(),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_VIDEO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_AUDIO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_CURSOR_POSITION)),
                static_cast<unsigned long long>(cameraFrames->load()), totals.failures.load());
  text += tail;
  std::fputs(text.c_str(), stdout);
  if (argc > 3) {
    if (FILE* f = std::fopen(argv[3], "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  }
  return totals.failures.load() == 0 ? 0 : 1;
}

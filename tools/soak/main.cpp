// soak: casts for a long time to the scripted panel and watches the casting process.
//
//   soak MINUTES CSV_FILE [SUMMARY_FILE]
//
// Runs inside a private network namespace with an X server and a sound server (see
// scripts/soak). Builds the program's engine host and drives it as the windows do: each
// minute it connects to the panel by address, shares the screen with sound and cursor,
// takes a panel tap, lets the panel enable BYOM (stand-in camera and mic), switches
// reverse projection on (the panel sends pictures) and off, shares again, and then the
// panel hangs up. Every 10 s it appends descriptors, threads, resident memory and malloc's
// live bytes to CSV_FILE; at the end it prints the summary from minute 5 on (also to
// SUMMARY_FILE).
// Exit status 0 when every step of every minute went as expected.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "ui/window_engine.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/allocator.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/panel_peer.h"
#include "tools/soak/counting_camera.h"
#include "tools/soak/message_counter.h"
#include "tools/soak/periodic_sampler.h"
#include "tools/soak/pointer_wiggler.h"
#include "tools/soak/soak_minute.h"
#include "tools/soak/soak_summary.h"
#include "tools/soak/soak_totals.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tolvane::WindowEngine;
using tolvane::soak::MessageCounter;
using tolvane::soak::SoakTotals;

constexpr double kWarmupSeconds = 300;
constexpr auto kCycle = 60s;

// Windows' messages go nowhere: the soak reads the engine's state instead.
class DiscardingNotifier : public tolvane::EngineNotifier {
 public:
  void Post(tolvane::WindowMessage) override {}
};

std::vector<uint8_t> Be32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) tolvane::wire::AppendBe32(out, v);
  return out;
}

std::string CsvRow(const tolvane::soak::TimedSample& t, const MessageCounter& counter,
                   const SoakTotals& totals) {
  char line[400];
  std::snprintf(line, sizeof line, "%.1f,%d,%lld,%lld,%lld,%lld,%lld,%llu,%llu,%llu,%d,%d,%d,%d\n",
                t.seconds, totals.minute.load(), static_cast<long long>(t.sample.descriptors),
                static_cast<long long>(t.sample.threads), static_cast<long long>(t.sample.rssKb),
                static_cast<long long>(t.sample.heapInUseKb),
                static_cast<long long>(t.sample.heapHeldKb),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_VIDEO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_AUDIO_FRAME)),
                static_cast<unsigned long long>(counter.Of(tolvane::MSG_CURSOR_POSITION)),
                totals.reconnects.load(), totals.reverseRuns.load(), totals.byomEnables.load(),
                totals.failures.load());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::ConfigureAllocator();  // as the program does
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
  std::fputs(
      "seconds,minute,descriptors,threads,rss_kb,heap_in_use_kb,heap_held_kb,video_frames,audio_"
      "frames,"
      "cursor_positions,reconnects,reverse_runs,byom_enables,failures\n",
      csv);
  std::fflush(csv);

  MessageCounter counter;
  SoakTotals totals;
  tolvane::test::PanelPeer peer;
  if (!peer.Listen()) {
    std::fprintf(stderr, "soak: the panel cannot listen\n");
    return 2;
  }
  peer.KeepRecords(false);
  peer.SetLogger([&counter](const tolvane::test::PeerMessage& m) { counter.Count(m); });
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  peer.ReplyTo(tolvane::MSG_HEARTBEAT,
               {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT,
               {tolvane::MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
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
    tolvane::EngineHost::Options
        options;  // only the BYOM devices, which need drivers, are stand-ins
    options.makeCamera = [cameraFrames] {
      return std::make_unique<tolvane::soak::CountingCamera>(cameraFrames);
    };
    options.makeMic = [mic] { return mic->MakeMic(); };
    tolvane::EngineHost host(options);
    WindowEngine& engine = host;
    engine.SetMainWindow(std::make_shared<DiscardingNotifier>());
    engine.SetAudioEnabled(true);
    tolvane::soak::PointerWiggler pointer(100ms);
    if (!pointer.Start()) std::fprintf(stderr, "soak: no pointer mover\n");

    tolvane::soak::SoakMinute minute(engine, peer, counter, totals);
    if (!sampler.Start()) {
      std::fprintf(stderr, "soak: no thread for the samples\n");
      return 2;
    }
    // Minutes start 2.5 s after the samples, so no sample meets a connect or a hang-up
    // half done: each falls 7.5, 17.5, ... 57.5 s into a minute.
    const auto begin = Clock::now() + 2500ms;
    std::this_thread::sleep_until(begin);
    for (int cycle = 0; cycle < minutes; ++cycle) {
      totals.minute = cycle;
      const auto start = begin + cycle * kCycle;
      minute.Run(start);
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
  std::snprintf(
      tail, sizeof tail,
      "\nMinutes: %d; reconnects: %d; reverse runs: %d; BYOM enables: %d; pictures sent: %llu; "
      "sound frames sent: %llu; cursor positions sent: %llu; BYOM camera frames: %llu; failed "
      "steps: %d\n",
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

// Players that end mid-sound, on the sinks the program makes and reads, on a sound server of
// the test's own of the run's kind (PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse). PulseAudio 16 aborts when a connection's end takes back blocks of its sound
// that a reader of the sink's monitor is letting go of on another thread at the same moment:
// a few hundred such ends reach it when the reader holds the player's own blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/audio/pulse_server.h"
#include "platform/audio/sink_loopback.h"
#include "platform/audio/sink_monitor_capture.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/quitting_players.h"
#include "tests/support/test_values.h"
#include "tests/support/tone_player.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using tolvane::test::Eventually;

// A reader of what a sink plays, as the cast's audio thread reads it: on a thread of its own,
// until destroyed.
class CastCapture {
 public:
  explicit CastCapture(const std::string& monitor) : capture_(server_) {
    ok_ = server_.Connect("tolvane-test capture") && capture_.Open(monitor, {48000, 2});
    if (ok_) thread_ = std::thread([this] { Read(); });
  }
  ~CastCapture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    capture_.Close();
  }
  bool ok() const { return ok_; }
  // Whether the capture still reads the sink (a null sink plays silence when nothing plays).
  bool StillReads() {
    const size_t before = heard_;
    return Eventually([&] { return heard_ > before; }, 3s);
  }

 private:
  void Read() {
    std::vector<uint8_t> pcm;
    while (!stop_) {
      const auto result = capture_.Read(pcm, 50ms);
      if (result == audio::SinkMonitorCapture::ReadResult::kFailed) return;
      if (result == audio::SinkMonitorCapture::ReadResult::kData) heard_ += pcm.size();
    }
  }

  audio::PulseServer server_;
  audio::SinkMonitorCapture capture_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> heard_{0};
  std::thread thread_;
};

// What a case made, taken away in the reverse order of its making however the test ends.
class Kept {
 public:
  ~Kept() {
    while (!objects_.empty()) objects_.pop_back();
  }
  void push_back(std::shared_ptr<void> object) { objects_.push_back(std::move(object)); }

 private:
  std::vector<std::shared_ptr<void>> objects_;
};

// One way the program reads a sink of its own: made by `start`, which returns the sink the
// players play on and a check that the sink's sound still gets through after them.
// `int32Players`: also players in the sink's own format (32-bit integers), which only a
// reader that converts keeps from the race.
struct Reader {
  const char* name;
  bool int32Players;
  std::function<std::string(Kept& keep, std::function<bool()>& getsThrough)> start;
};

const Reader kReaders[] = {
    {"ByomMediaPlayedOnTheSpeaker", true,
     [](auto& keep, auto& getsThrough) {
       auto media = std::make_shared<audio::PulseMediaSpeaker>();
       EXPECT_TRUE(media->Open());
       keep.push_back(media);
       audio::PulseServer server;
       EXPECT_TRUE(server.Connect("tolvane-test"));
       EXPECT_GE(audio::SinkLoopback::Load(server, "byom_media", "speakers"), 0);
       getsThrough = [] {
         test::TonePlayer tone("media-player", "byom_media");
         test::MonitorRecorder heard("speakers.monitor");
         return tone.Playing() && heard.ok() && Eventually([&] { return heard.HearsTone(); });
       };
       return std::string("byom_media");
     }},
    {"ThePrivateSinkReadByTheCast", false,
     [](auto& keep, auto& getsThrough) {
       auto server = std::make_shared<audio::PulseServer>();
       EXPECT_TRUE(server->Connect("tolvane-test cast"));
       keep.push_back(server);
       auto sink = std::make_shared<audio::PrivateCastSink>(
           *server, testing::TempDir() + "/players-cast-record");
       EXPECT_TRUE(sink->Create("speakers", {48000, 2}));
       keep.push_back(sink);
       auto capture = std::make_shared<CastCapture>(sink->MonitorSource());
       EXPECT_TRUE(capture->ok());
       keep.push_back(capture);
       getsThrough = [capture] { return capture->StillReads(); };
       return std::string(audio::PrivateCastSink::kSinkName);
     }},
    {"ByomMediaReadByAByomCast", false,
     [](auto& keep, auto& getsThrough) {
       auto media = std::make_shared<audio::PulseMediaSpeaker>();
       EXPECT_TRUE(media->Open());
       keep.push_back(media);
       auto capture = std::make_shared<CastCapture>("byom_media.monitor");
       EXPECT_TRUE(capture->ok());
       keep.push_back(capture);
       getsThrough = [capture] { return capture->StillReads(); };
       return std::string("byom_media");
     }},
};

void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.name; }

class PlayersThatQuit : public testing::TestWithParam<Reader> {};

// Every player that ends mid-sound leaves the server standing, and the sink's sound still gets
// through after them all.
TEST_P(PlayersThatQuit, NeverTakeTheSoundServerDown) {
  test::PrivateSoundServer sound(test::PrivateSoundServer::KindOfTheRun());
  ASSERT_TRUE(sound.Start());
  test::ScopedEnv pulse("PULSE_SERVER", sound.Address());
  ASSERT_TRUE(sound.Pactl("load-module module-null-sink sink_name=speakers rate=48000"));
  Kept keep;
  std::function<bool()> getsThrough;
  const std::string sink = GetParam().start(keep, getsThrough);
  ASSERT_FALSE(HasFailure());

  EXPECT_TRUE(test::PlayersQuitMidSound(sink, 400, 4, GetParam().int32Players))
      << "the sound server went away under the players\n"
      << sound.Errors();
  ASSERT_TRUE(sound.Pactl("info")) << "the sound server is gone";
  EXPECT_TRUE(getsThrough()) << "the sound of " << sink << " gets through after them";
}

INSTANTIATE_TEST_SUITE_P(Readers, PlayersThatQuit, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<Reader>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane

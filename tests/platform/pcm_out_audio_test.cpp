#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/audio/pcm_out.h"
#include "tests/support/faac_stream.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/private_sound_server.h"

namespace tolvane {
namespace {

std::vector<int16_t> Tone(int rate, int channels, double freq, double seconds) {
  std::vector<int16_t> pcm;
  const int frames = static_cast<int>(rate * seconds);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double f = c == 1 ? freq * 1.5 : freq;  // the right channel tells itself apart
      pcm.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * f * i / rate)));
    }
  }
  return pcm;
}

TEST(PulsePcmOut, ToneReachesTheDefaultSink) {
  struct Case {
    int rate, channels;
  } cases[] = {{48000, 2}, {44100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    test::MonitorRecorder rec;
    ASSERT_TRUE(rec.ok());
    auto out = CreatePulsePcmOut("pcm out test");
    ASSERT_TRUE(out->Open(c.rate, c.channels));
    const auto pcm = Tone(c.rate, c.channels, 1000, 0.8);
    const size_t block = 1024 * c.channels;
    for (size_t i = 0; i < pcm.size(); i += block) {
      ASSERT_TRUE(out->Write(pcm.data() + i, std::min(block, pcm.size() - i) * 2));
    }
    out->Drain();
    out->Close();
    EXPECT_FALSE(out->IsOpen());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto left = rec.LoudestStretch(0, 12000);
    const auto right = rec.LoudestStretch(1, 12000);
    EXPECT_GT(test::Rms(left), 3000);
    EXPECT_NEAR(test::DominantFrequency(left, test::MonitorRecorder::kRate), 1000, 10);
    // Mono is spread to both speakers; stereo keeps its right channel.
    EXPECT_NEAR(test::DominantFrequency(right, test::MonitorRecorder::kRate),
                c.channels == 2 ? 1500 : 1000, 10);
  }
}

TEST(PulsePcmOut, RefusesNonsenseFormatsAndWritesWhenClosed) {
  auto out = CreatePulsePcmOut("pcm out test");
  EXPECT_FALSE(out->Open(0, 2));
  EXPECT_FALSE(out->Open(48000, 0));
  EXPECT_FALSE(out->Open(48000, 1000));
  const int16_t s[4] = {};
  EXPECT_FALSE(out->Write(s, sizeof(s)));
  out->Drain();
  out->Close();
}

// A sound server that hangs (stopped, its socket still there) answers nothing: a write
// waiting for room in its buffer and an open waiting for its hello must end when the
// output is interrupted, and a drain must end by itself.
TEST(PulsePcmOut, AHungServerHoldsNothingForGood) {
  test::PrivateSoundServer server;
  ASSERT_TRUE(server.Start());
  test::ScopedEnv pulse("PULSE_SERVER", server.Address());
  auto out = CreatePulsePcmOut("hung server test");
  ASSERT_TRUE(out->Open(48000, 2));
  const auto start = Tone(48000, 2, 1000, 0.05);
  ASSERT_TRUE(out->Write(start.data(), start.size() * 2));

  server.Freeze();
  // Far more than the server's buffer takes: this write waits for room that never comes.
  const auto burst = Tone(48000, 2, 1000, 2.0);
  bool written = true;
  std::thread writer([&] { written = out->Write(burst.data(), burst.size() * 2); });
  out->Interrupt();
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_FALSE(out->Write(start.data(), start.size() * 2)) << "an interrupted output stays shut";
  out->Drain();
  out->Close();
  EXPECT_FALSE(out->IsOpen());

  auto late = CreatePulsePcmOut("hung server test");
  bool opened = true;
  std::thread opener([&] { opened = late->Open(48000, 2); });
  late->Interrupt();
  opener.join();
  EXPECT_FALSE(opened);
  server.Thaw();
}

}  // namespace
}  // namespace tolvane

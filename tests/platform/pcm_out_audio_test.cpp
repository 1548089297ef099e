#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/audio/pcm_out.h"
#include "tests/support/faac_stream.h"
#include "tests/support/monitor_recorder.h"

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

}  // namespace
}  // namespace tolvane

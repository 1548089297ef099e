/*
 * Plays AAC tones through ReverseAudio to a real sound output and checks what is actually heard.
 * Tones are encoded as ADTS frames, fed at their real-time pace, and recorded from the output's
 * monitor so that loudness and pitch can be measured. A second test measures process CPU time
 * while an open player sits idle after its sound ends. A third uses a private sound server that is
 * frozen during playback, to show that stopping still returns and leaves no player.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "engine/reverse/reverse_audio.h"
#include "tests/support/faac_stream.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/private_sound_server.h"

namespace tolvane {
namespace {

// Adds user and system CPU time for the whole process, with seconds and microseconds summed
// separately: 1 s + 200000 µs user plus 0 s + 300000 µs system gives 1.5.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Sends the frames at the panel's pace, as the receive thread would deliver them.
void PlayPaced(ReverseAudio& a, const std::vector<std::vector<uint8_t>>& frames, int rate) {
  // One AAC frame carries 1024 samples per channel, so at 48000 Hz it lasts 1024 * 1000000 / 48000
  // = 21333 µs after integer division, and at 44100 Hz 23219 µs.
  const auto frameTime = std::chrono::microseconds(1024 * 1000000LL / rate);
  auto next = std::chrono::steady_clock::now();
  for (const auto& f : frames) {
    a.PlayReverseAudio(f.data(), static_cast<int64_t>(f.size()));
    // Deadlines are added to a fixed start rather than sleeping after each call, so time spent
    // inside PlayReverseAudio does not slow the stream.
    next += frameTime;
    std::this_thread::sleep_until(next);
  }
}

TEST(ReverseAudioPlayback, PanelToneIsHeardAtItsFrequency) {
  struct Case {
    int rate, channels;
    double left, right;
  } cases[] = {{48000, 2, 1000, 1500}, {48000, 1, 1000, 1000}, {44100, 2, 1000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " x" << c.channels);
    test::MonitorRecorder rec;
    ASSERT_TRUE(rec.ok());
    ReverseAudio audio([] { return CreatePulsePcmOut("panel sound"); });
    audio.CreatePlayer();
    PlayPaced(audio, test::EncodeSineAdts(c.rate, c.channels, c.left, 1.2, 0.5, c.right), c.rate);
    // Gives the queued frames time to reach the output before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    audio.StopAudioPlayback();
    const auto left = rec.LoudestStretch(0, 12000);
    const auto right = rec.LoudestStretch(1, 12000);
    EXPECT_GT(test::Rms(left), 3000);
    // Pitch is measured on the recorder's own rate and must be within 10 Hz of the tone.
    EXPECT_NEAR(test::DominantFrequency(left, test::MonitorRecorder::kRate), c.left, 10);
    EXPECT_NEAR(test::DominantFrequency(right, test::MonitorRecorder::kRate), c.right, 10);
  }
}

TEST(ReverseAudioPlayback, IdleAfterSoundUsesNoCpu) {
  ReverseAudio audio([] { return CreatePulsePcmOut("panel sound"); });
  audio.CreatePlayer();
  const auto frames = test::EncodeSineAdts(48000, 2, 1000, 0.3);
  PlayPaced(audio, frames, 48000);
  // Lets the sound finish, so only the idle stretch that follows is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = CpuSeconds() - before;
  audio.StopAudioPlayback();
  // Under 0.2 s of CPU over 2 s, that is, less than a tenth of one core.
  EXPECT_LT(used, 0.2);
}

// The panel's sound stops (reverse projection ends) while the sound server hangs, with the
// player's writer somewhere between connecting and waiting for room: the stop returns.
TEST(ReverseAudioPlayback, StopReturnsWhileTheSoundServerHangs) {
  test::PrivateSoundServer server;
  ASSERT_TRUE(server.Start());
  // Points the sound client at the private server, so freezing it affects nothing else.
  test::ScopedEnv pulse("PULSE_SERVER", server.Address());
  const auto frames = test::EncodeSineAdts(48000, 2, 1000, 1.0);
  // Frozen before any frame, the writer can be stuck connecting; frozen after frames are queued,
  // it can be stuck waiting for room.
  for (const bool hungFromTheStart : {true, false}) {
    SCOPED_TRACE(hungFromTheStart);
    ReverseAudio audio([] { return CreatePulsePcmOut("panel sound"); });
    audio.CreatePlayer();
    if (hungFromTheStart) server.Freeze();
    for (const auto& f : frames) audio.PlayReverseAudio(f.data(), static_cast<int64_t>(f.size()));
    server.Freeze();
    audio.StopAudioPlayback();
    EXPECT_FALSE(audio.HasPlayer());
    // Thaws the server so the next case starts with it answering.
    server.Thaw();
  }
}

}  // namespace
}  // namespace tolvane

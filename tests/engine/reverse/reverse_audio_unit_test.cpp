/*
 * Tests ReverseAudio with RecordingPcmOut in place of a sound device. Every device the factory
 * makes records its opens, write sizes and closes into the shared log, under the log's mutex, and
 * the log can be told to fail opens or writes or to hold writes. Frames are fed without pacing. A
 * test then waits on the log for the writer thread's writes, stops, and inspects the log under its
 * lock. The cases cover format detection, dropped frames, a refused writer thread, format changes,
 * retries, a stuck write, concurrent play and stop, and idle CPU.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "engine/reverse/reverse_audio.h"
#include "tests/support/faac_stream.h"
#include "tests/support/recording_pcm_out.h"
#include "tests/support/threads_refused.h"

namespace tolvane {
namespace {

using test::RecordingPcmOut;

class ReverseAudioTest : public testing::Test {
 protected:
  ReverseAudio::PcmOutFactory Factory() {
    // The lambda reads log when each device is made, so a log reassigned before the ReverseAudio
    // is built is the one its devices record into.
    return [this] { return std::make_unique<RecordingPcmOut>(log); };
  }
  void PlayAll(ReverseAudio& a, const std::vector<std::vector<uint8_t>>& frames) {
    for (const auto& f : frames) a.PlayReverseAudio(f.data(), static_cast<int64_t>(f.size()));
  }
  // Shared so that the log outlives the devices the player destroys.
  std::shared_ptr<RecordingPcmOut::Log> log = std::make_shared<RecordingPcmOut::Log>();
};

TEST_F(ReverseAudioTest, OpensOnTheFirstFrameFormatAndPlaysWhatWasDecoded) {
  struct Case {
    int rate, channels;
  } cases[] = {{48000, 2}, {48000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    // A fresh log for each case, so that open and close counts start at zero.
    log = std::make_shared<RecordingPcmOut::Log>();
    ReverseAudio a(Factory());
    a.CreatePlayer();
    const auto frames = test::EncodeSineAdts(c.rate, c.channels, 1000, 0.3);
    PlayAll(a, frames);
    // Writes happen on the player's writer thread, so the test waits for one per frame before
    // stopping.
    ASSERT_TRUE(log->WaitForWrites(frames.size()));
    a.StopAudioPlayback();
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->opens.size(), 1u);
    EXPECT_EQ(log->opens[0], std::make_pair(c.rate, c.channels));
    // Each write is one decoded frame of 16-bit samples: 1024 * 2 * 2 = 4096 bytes in stereo, 2048
    // in mono.
    for (size_t bytes : log->writes) EXPECT_EQ(bytes, 1024u * 2 * c.channels);
    // The single close comes from the stop.
    EXPECT_EQ(log->closes, 1);
  }
}

TEST_F(ReverseAudioTest, FramesWithoutAPlayerAreDropped) {
  ReverseAudio a(Factory());
  const auto frames = test::EncodeSineAdts(48000, 2, 1000, 0.2);
  PlayAll(a, frames);  // before the panel's screen size
  a.CreatePlayer();
  a.StopAudioPlayback();
  PlayAll(a, frames);  // after a stop
  EXPECT_FALSE(a.HasPlayer());
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_TRUE(log->writes.empty());
}

// No writer thread to be had: no player, the frames are dropped, and a later screen size
// tries again.
TEST_F(ReverseAudioTest, RefusedWriterThreadLeavesNoPlayer) {
  const int rc = test::RunWithThreadsRefused([this] {
    ReverseAudio a(Factory());
    for (int i = 0; i < 2; ++i) {
      // Two attempts in a row must each fail and leave no player, so a failed create blocks
      // nothing.
      if (a.CreatePlayer() || a.HasPlayer()) return 1;
    }
    PlayAll(a, test::EncodeSineAdts(48000, 2, 1000, 0.2));
    a.StopAudioPlayback();
    std::lock_guard<std::mutex> lock(log->mutex);
    // The return codes match the message checked below.
    return log->opens.empty() && log->writes.empty() ? 0 : 2;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: a player, 2: sound played, -1: the child died";
}

TEST_F(ReverseAudioTest, FormatChangeReopensTheDevice) {
  ReverseAudio a(Factory());
  a.CreatePlayer();
  const auto stereo = test::EncodeSineAdts(48000, 2, 1000, 0.2);
  const auto mono = test::EncodeSineAdts(44100, 1, 1000, 0.2);
  PlayAll(a, stereo);
  ASSERT_TRUE(log->WaitForWrites(stereo.size()));
  PlayAll(a, mono);
  // Two frames around the switch are allowed to go unwritten.
  ASSERT_TRUE(log->WaitForWrites(stereo.size() + mono.size() - 2));
  a.StopAudioPlayback();
  std::lock_guard<std::mutex> lock(log->mutex);
  // At least two opens; only the first and last formats are fixed.
  ASSERT_GE(log->opens.size(), 2u);
  EXPECT_EQ(log->opens.front(), std::make_pair(48000, 2));
  EXPECT_EQ(log->opens.back(), std::make_pair(44100, 1));
}

TEST_F(ReverseAudioTest, FailedOpenOrWriteIsRetriedWithTheNextFrame) {
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    // Makes the first two opens fail and the first write after a good open fail.
    log->failOpens = 2;
    log->failWrites = 1;
  }
  ReverseAudio a(Factory());
  a.CreatePlayer();
  const auto frames = test::EncodeSineAdts(48000, 2, 1000, 0.2);
  PlayAll(a, frames);
  ASSERT_TRUE(log->WaitForWrites(frames.size() - 2));
  a.StopAudioPlayback();
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_EQ(log->opens.size(), 4u);  // two failures, a good open, a reopen after the bad write
  // One close follows the failed write and one comes from the stop.
  EXPECT_EQ(log->closes, 2);
}

// A sound server that stops taking data holds the player's write: stopping must end that
// write rather than wait for it (the caller is the panel's receive thread or the UI).
TEST_F(ReverseAudioTest, StopEndsAWriteHeldByAStuckDevice) {
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    // Held writes block inside the device until interrupted; holding is set once a write is
    // blocked.
    log->holdWrites = true;
  }
  ReverseAudio a(Factory());
  a.CreatePlayer();
  PlayAll(a, test::EncodeSineAdts(48000, 2, 1000, 1.0));
  {
    std::unique_lock<std::mutex> lock(log->mutex);
    // Stops only after a write is actually blocked, so the stop has to interrupt it.
    log->cv.wait(lock, [&] { return log->holding; });
  }
  a.StopAudioPlayback();
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_TRUE(log->writeEndedByInterrupt);
}

TEST_F(ReverseAudioTest, PlayAndStopFromDifferentThreads) {
  ReverseAudio a(Factory());
  const auto frames = test::EncodeSineAdts(48000, 2, 1000, 0.3);
  std::atomic<bool> done{false};
  // Keeps frames arriving on another thread while the main thread makes and stops the player 30
  // times, 2 ms apart.
  std::thread receiver([&] {
    while (!done) PlayAll(a, frames);
  });
  for (int i = 0; i < 30; ++i) {
    a.CreatePlayer();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    a.StopAudioPlayback();
  }
  done = true;
  receiver.join();
  EXPECT_FALSE(a.HasPlayer());
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// No frame is sent at all, so the writer thread must block rather than poll.
TEST_F(ReverseAudioTest, IdlePlayerUsesNoCpu) {
  ReverseAudio a(Factory());
  a.CreatePlayer();
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = CpuSeconds() - before;
  a.StopAudioPlayback();
  EXPECT_LT(used, 0.2) << "the writer thread must sleep while nothing is queued";
}

}  // namespace
}  // namespace tolvane

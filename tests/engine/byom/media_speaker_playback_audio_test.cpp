// "BYOM-Media" played on the user's speaker, on a sound server of the test's own of the
// run's kind (PulseAudio, or PipeWire with WirePlumber and pipewire-pulse) that stops
// answering for a while (SIGSTOP) and then answers again.
#include "engine/byom/media_speaker_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/pulse_server.h"
#include "platform/audio/sink_loopback.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/test_values.h"

namespace tolvane {
namespace {

using tolvane::test::Eventually;

// The loopbacks of this process as a new connection lists them; nullopt without an answer.
std::optional<std::vector<int64_t>> OwnLoopbacks() {
  audio::PulseServer server;
  if (!server.Connect("test")) return std::nullopt;
  return audio::SinkLoopback::Own(server);
}

bool OwnLoopbacksAre(const std::vector<int64_t>& want) {
  const auto own = OwnLoopbacks();
  return own && *own == want;
}

// A server that hangs while the cast takes the sound over, rather than restarting, keeps
// the loopback the dropped connection loaded: it goes once the server answers again, the
// sound comes back on one loopback only when the cast ends, and none is left after the end.
TEST(MediaSpeakerPlaybackHang, TheLoopbackOfAHungServerIsTakenAwayAndNeverDoubled) {
  test::PrivateSoundServer sound(test::PrivateSoundServer::KindOfTheRun());
  ASSERT_TRUE(sound.Start());
  test::ScopedEnv pulse("PULSE_SERVER", sound.Address());
  ASSERT_TRUE(sound.Pactl("load-module module-null-sink sink_name=byom_media"));
  ASSERT_TRUE(Eventually([&] { return sound.Pactl("set-default-sink byom_media"); }));

  std::atomic<int> connects{0};
  MediaSpeakerPlayback playback([&] {
    ++connects;
    auto server = std::make_unique<audio::PulseServer>();
    if (!server->Connect("test playback")) server.reset();
    return server;
  });
  playback.Choose({"byom_media", "private"});
  ASSERT_TRUE(Eventually([] {
    const auto own = OwnLoopbacks();
    return own && own->size() == 1;
  }));
  ASSERT_EQ(connects.load(), 1);

  ASSERT_TRUE(sound.Freeze());
  playback.SetCastCarrying(true);
  // A second connection is only asked for once the first one dropped on its deadline.
  const bool dropped = Eventually([&] { return connects >= 2; }, std::chrono::seconds(15));
  sound.Thaw();
  ASSERT_TRUE(dropped) << "the hung server was never given up on";

  EXPECT_TRUE(Eventually([] { return OwnLoopbacksAre({}); }))
      << "the cast carries the sound, the speaker plays none of it";
  playback.SetCastCarrying(false);
  EXPECT_TRUE(Eventually([&] {
    const auto own = OwnLoopbacks();
    return own && own->size() == 1;
  })) << "one loopback again";
  playback.Stop();
  EXPECT_TRUE(Eventually([] { return OwnLoopbacksAre({}); })) << "none left after the end";
}

}  // namespace
}  // namespace tolvane

/*
 * Tests the encoder that turns raw PCM packets into one format record followed by ADTS frames, all
 * sent through a callback, and two small helpers: LoopbackCapture's choice of capture format and
 * the plain-name check for sink names. Each encoder test pushes a sine tone into a
 * RecordingSender. It then checks the order and count of messages, and that the decoded frames
 * still give 440 Hz at the announced rate and channel count.
 */
#include "engine/companions/audio_frame_encoder.h"

#include <gtest/gtest.h>

#include "engine/companions/loopback_capture.h"
#include "link/msg_types.h"
#include "platform/audio/private_cast_sink.h"
#include "tests/support/adts_check.h"
#include "tests/support/recording_sender.h"

namespace tolvane {
namespace {

class AudioFrameEncoderTest : public ::testing::Test {
 protected:
  test::RecordingSender sender;
  // The sender is declared first, so it is built before and destroyed after the encoder that sends
  // into it.
  AudioFrameEncoder encoder{[this](uint16_t t, const uint8_t* d, size_t n) {
    return sender.Send(t, d, n);
  }};

  // Pushes `seconds` of a 440 Hz tone in packets of `packetFrames` frames.
  void PushTone(audio::PcmFormat f, double seconds, size_t packetFrames, size_t* at) {
    // Frames, not bytes. For example, 0.5 s at 48000 Hz is 24000 frames, which in 480-frame
    // packets is 50 pushes; the last packet is cut short by the min below.
    const size_t total = static_cast<size_t>(seconds * f.rate);
    while (total > 0 && *at < total) {
      const size_t n = std::min(packetFrames, total - *at);
      // Passing *at as the start frame keeps the sine's phase going across packets and across
      // calls, so the joined stream decodes as one steady tone.
      const auto pcm = test::SinePcm(440, f.rate, f.channels, n, 0.5, *at);
      encoder.Push(f, pcm.data(), pcm.size());
      *at += n;
    }
  }
};

TEST_F(AudioFrameEncoderTest, FormatGoesOnceAndBeforeTheFirstFrame) {
  size_t at = 0;
  PushTone({48000, 2}, 1.0, 480, &at);
  const auto messages = sender.Messages();
  ASSERT_GT(messages.size(), 10u);
  EXPECT_EQ(messages[0].type, MSG_AUDIO_FORMAT);
  const auto record = BuildAudioFormatRecord(48000, 2);
  EXPECT_EQ(messages[0].payload, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), 1u);
  EXPECT_EQ(encoder.BytesPerEncode(), 4096u);
  // 48000 frames are 46 whole encoder blocks; FAAC holds a frame or two of look-ahead.
  EXPECT_GE(sender.Count(MSG_AUDIO_FRAME), 43u);
  EXPECT_LE(sender.Count(MSG_AUDIO_FRAME), 46u);
}

// Packets of any size are encoded as they come: one byte at a time, 10 ms at 192 kHz with
// 8 channels' worth of bytes, and more than the old 16 KiB buffer in one go.
TEST_F(AudioFrameEncoderTest, PacketsOfAnySizeGiveTheSameFrames) {
  const auto pcm = test::SinePcm(440, 48000, 2, 48000);
  std::vector<size_t> frameCounts;
  // Sizes are in bytes, so a packet can end inside a sample or frame; the last size pushes the
  // whole second at once.
  for (size_t packet : {size_t{1}, size_t{30720}, size_t{100000}, pcm.size()}) {
    test::RecordingSender local;
    AudioFrameEncoder enc([&](uint16_t t, const uint8_t* d, size_t n) { return local.Send(t, d, n); });
    for (size_t pos = 0; pos < pcm.size(); pos += packet) {
      enc.Push({48000, 2}, pcm.data() + pos, std::min(packet, pcm.size() - pos));
    }
    frameCounts.push_back(local.Count(MSG_AUDIO_FRAME));
    const auto decoded = test::DecodeAdts(local.Joined(MSG_AUDIO_FRAME));
    ASSERT_TRUE(decoded.ok) << packet;
    EXPECT_NEAR(test::EstimateToneHz(decoded.mono, decoded.rate), 440.0, 5.0) << packet;
  }
  // Every packet size must give the first size's frame count, so the encoder's buffering does not
  // depend on where packets split.
  for (size_t n : frameCounts) EXPECT_EQ(n, frameCounts[0]);
}

TEST_F(AudioFrameEncoderTest, NewFormatReopensTheEncoderAndResendsTheFormat) {
  size_t at = 0;
  PushTone({48000, 2}, 0.5, 480, &at);
  const size_t firstPart = sender.Size();
  at = 0;
  // 441 frames are 10 ms at 44.1 kHz. The position is reset so the mono tone starts at phase 0.
  PushTone({44100, 1}, 1.0, 441, &at);
  const auto messages = sender.Messages();
  ASSERT_GT(messages.size(), firstPart);
  ASSERT_EQ(messages[firstPart].type, MSG_AUDIO_FORMAT);
  const auto record = BuildAudioFormatRecord(44100, 1);
  EXPECT_EQ(messages[firstPart].payload, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), 2u);
  // The frames after the change are a valid 44.1 kHz mono stream of the same tone.
  const auto decoded = test::DecodeAdts(sender.Joined(MSG_AUDIO_FRAME, firstPart));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.rate, 44100u);
  EXPECT_EQ(decoded.channels, 1u);
  EXPECT_NEAR(test::EstimateToneHz(decoded.mono, decoded.rate), 440.0, 5.0);
}

TEST_F(AudioFrameEncoderTest, ResetSendsTheFormatAgainNextTime) {
  size_t at = 0;
  PushTone({48000, 2}, 0.2, 480, &at);
  // The position is not reset here, so the next call continues from frame 9600 and pushes another
  // 9600 frames, up to 19200.
  encoder.Reset();
  EXPECT_FALSE(encoder.FormatSent());
  PushTone({48000, 2}, 0.4, 480, &at);
  EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), 2u);
}

// A format the encoder refuses still announces itself once, then sends nothing more.
TEST_F(AudioFrameEncoderTest, RefusedFormatSendsTheRecordAndNoFrames) {
  size_t at = 0;
  PushTone({50000, 2}, 0.5, 500, &at);
  EXPECT_EQ(sender.Count(MSG_AUDIO_FORMAT), 1u);
  EXPECT_EQ(sender.Count(MSG_AUDIO_FRAME), 0u);
}

TEST(LoopbackCaptureFormat, AsksForATableRateAndAtMostStereo) {
  struct Case { uint32_t rate; uint8_t channels; uint32_t wantRate; uint8_t wantChannels; };
  // In these cases, 192000, 7350 and 22000 Hz are asked for as 48000, while 8000 to 96000 stay as
  // they are; 6 or 8 channels become 2.
  const Case cases[] = {
      {48000, 2, 48000, 2}, {44100, 1, 44100, 1}, {8000, 1, 8000, 1}, {96000, 2, 96000, 2},
      {192000, 2, 48000, 2}, {7350, 1, 48000, 1}, {22000, 1, 48000, 1}, {48000, 6, 48000, 2}, {48000, 8, 48000, 2},
  };
  for (const auto& c : cases) {
    const auto f = LoopbackCapture::CaptureFormatFor(c.rate, c.channels);
    EXPECT_EQ(f.rate, c.wantRate) << c.rate;
    EXPECT_EQ(f.channels, c.wantChannels) << int(c.channels);
  }
}

TEST(PrivateCastSinkNames, OnlyPlainNamesGoIntoModuleArguments) {
  for (const char* ok : {"speakers", "alsa_output.pci-0000_00_1f.3.analog-stereo", "a-b_c.d"}) {
    EXPECT_TRUE(audio::IsPlainSinkName(ok)) << ok;
  }
  // Each bad name holds a space, quote, '=' or tab, which could end one module argument or add
  // another; the empty name fails too.
  for (const char* bad : {"", "two words", "x' sink_name=evil", "a\"b", "a=b", "tab\there"}) {
    EXPECT_FALSE(audio::IsPlainSinkName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolvane

#include "engine/media/aac_encoder.h"

#include <gtest/gtest.h>

#include "link/byte_order.h"
#include "tests/support/adts_check.h"

namespace tolvane {
namespace {

struct AdtsHeader {
  bool ok = false;
  int id = -1;          // 0 MPEG-4, 1 MPEG-2
  int profile = -1;     // object type - 1
  int frequencyIndex = -1;
  int channels = -1;
  size_t length = 0;
};

AdtsHeader ParseAdts(const uint8_t* p, size_t n) {
  AdtsHeader h;
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return h;
  h.id = (p[1] >> 3) & 1;
  h.profile = p[2] >> 6;
  h.frequencyIndex = (p[2] >> 2) & 0x0F;
  h.channels = (p[2] & 1) << 2 | p[3] >> 6;
  h.length = static_cast<size_t>(p[3] & 3) << 11 | static_cast<size_t>(p[4]) << 3 | p[5] >> 5;
  h.ok = h.length >= 7 && h.length <= n;
  return h;
}

// Encodes `blocks` encoder inputs of a 440 Hz tone; returns every ADTS frame joined.
std::vector<uint8_t> EncodeTone(AacEncoder& enc, uint32_t rate, uint8_t channels, int blocks) {
  std::vector<uint8_t> out;
  const size_t framesPerBlock = enc.BytesPerEncode() / 2 / channels;
  for (int b = 0; b < blocks; ++b) {
    const auto pcm = test::SinePcm(440, rate, channels, framesPerBlock, 0.5, b * framesPerBlock);
    const int n = enc.Encode(pcm.data());
    EXPECT_GE(n, 0);
    if (n > 0) out.insert(out.end(), enc.Output(), enc.Output() + n);
  }
  return out;
}

TEST(AudioFormatRecord, BytesForEachRateAndChannelCount) {
  struct Case { uint32_t rate; uint8_t channels; uint8_t asc0; uint8_t asc1; };
  const Case cases[] = {
      {48000, 2, 0x11, 0x90}, {44100, 1, 0x12, 0x08}, {96000, 2, 0x10, 0x10},
      {16000, 1, 0x14, 0x08}, {11025, 2, 0x15, 0x10},
      // 8000 and 7350 Hz have indices of their own (11, 12), as FAAC's ADTS headers say.
      {8000, 1, 0x15, 0x88}, {7350, 2, 0x16, 0x10},
  };
  for (const auto& c : cases) {
    const AudioFormatRecord r = BuildAudioFormatRecord(c.rate, c.channels);
    const uint8_t expected[20] = {20, 0, 0, 0, c.channels, 0, 0, 0,
                                  static_cast<uint8_t>(c.rate), static_cast<uint8_t>(c.rate >> 8),
                                  static_cast<uint8_t>(c.rate >> 16), 0, 2, 0, 0, 0,
                                  c.asc0, c.asc1, 0, 0};
    EXPECT_EQ(0, memcmp(r.data(), expected, 20)) << c.rate << "/" << int(c.channels);
  }
  // The record of 48 kHz stereo, byte for byte.
  const AudioFormatRecord r = BuildAudioFormatRecord(48000, 2);
  const std::vector<uint8_t> bytes(r.begin(), r.end());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x14, 0, 0, 0, 2, 0, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 0, 0,
                                         0x11, 0x90, 0, 0}));
}

TEST(AudioFormatRecord, RatesOutsideTheTableHaveNoIndex) {
  for (uint32_t rate : {0u, 1u, 22000u, 50000u, 192000u, 176400u}) {
    EXPECT_EQ(SamplingFrequencyIndex(rate), -1) << rate;
  }
  EXPECT_EQ(SamplingFrequencyIndex(96000), 0);
  EXPECT_EQ(SamplingFrequencyIndex(7350), 12);
}

TEST(AacEncoder, RefusesWhatTheRecordCannotDescribe) {
  AacEncoder enc;
  EXPECT_FALSE(enc.Open(50000, 2));
  EXPECT_FALSE(enc.Open(48000, 0));
  EXPECT_FALSE(enc.Open(48000, 7));
  // FAAC would label 7350 Hz frames as 8000 Hz; the capture asks for 48000 Hz instead.
  EXPECT_FALSE(enc.Open(7350, 2));
  EXPECT_FALSE(enc.IsOpen());
  EXPECT_EQ(enc.Encode(nullptr), -1);
}

TEST(AacEncoder, Stereo48kTakes4096BytesAndWritesLcAdts) {
  AacEncoder enc;
  ASSERT_TRUE(enc.Open(48000, 2));
  EXPECT_EQ(enc.BytesPerEncode(), 4096u);
  const auto adts = EncodeTone(enc, 48000, 2, 20);
  ASSERT_GE(adts.size(), 4u);
  EXPECT_EQ(adts[0], 0xFF);
  EXPECT_EQ(adts[1], 0xF1);
  EXPECT_EQ(adts[2], 0x4C);
  EXPECT_EQ(adts[3], 0x80);
}

// Every ADTS frame FAAC writes agrees with the record we send for the same format.
TEST(AacEncoder, AdtsHeadersAgreeWithTheFormatRecord) {
  const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                            22050, 16000, 12000, 11025, 8000};
  for (uint32_t rate : rates) {
    for (uint8_t channels : {1, 2}) {
      AacEncoder enc;
      ASSERT_TRUE(enc.Open(rate, channels)) << rate;
      const auto adts = EncodeTone(enc, rate, channels, 8);
      const AudioFormatRecord r = BuildAudioFormatRecord(rate, channels);
      const uint16_t asc = wire::ReadBe16(r.data() + 16);
      size_t pos = 0;
      int frames = 0;
      while (pos < adts.size()) {
        const AdtsHeader h = ParseAdts(adts.data() + pos, adts.size() - pos);
        ASSERT_TRUE(h.ok) << rate << " at " << pos;
        EXPECT_EQ(h.profile + 1, asc >> 11);
        EXPECT_EQ(h.frequencyIndex, (asc >> 7) & 0x0F) << rate;
        EXPECT_EQ(h.channels, (asc >> 3) & 0x0F);
        pos += h.length;
        ++frames;
      }
      EXPECT_GT(frames, 0) << rate;
    }
  }
}

TEST(AacEncoder, ToneDecodesAtItsFrequency) {
  for (auto [rate, channels] : {std::pair<uint32_t, uint8_t>{48000, 2}, {44100, 1}, {8000, 1}}) {
    AacEncoder enc;
    ASSERT_TRUE(enc.Open(rate, channels));
    const int blocks = static_cast<int>(rate * channels / (enc.BytesPerEncode() / 2)) + 2;
    const auto decoded = test::DecodeAdts(EncodeTone(enc, rate, channels, blocks));
    ASSERT_TRUE(decoded.ok) << rate;
    EXPECT_EQ(decoded.rate, rate);
    EXPECT_EQ(decoded.channels, channels);
    EXPECT_EQ(decoded.profile, "LC");
    EXPECT_NEAR(test::EstimateToneHz(decoded.mono, decoded.rate), 440.0, 5.0) << rate;
  }
}

}  // namespace
}  // namespace tolvane

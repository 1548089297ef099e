#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/media/aac_decoder.h"
#include "tests/support/faac_stream.h"

namespace tolvane {
namespace {

struct Decoded {
  std::vector<AacFrameInfo> frames;
  std::vector<int16_t> samples;
};

Decoded DecodeAll(AacDecoder& d, const std::vector<std::vector<uint8_t>>& messages) {
  Decoded out;
  for (const auto& m : messages) {
    d.Decode(m.data(), m.size(), [&](const int16_t* pcm, const AacFrameInfo& f) {
      out.frames.push_back(f);
      out.samples.insert(out.samples.end(), pcm, pcm + f.frameSize * f.channels);
    });
  }
  return out;
}

std::vector<int16_t> FirstChannel(const Decoded& d, int channels, size_t skip) {
  std::vector<int16_t> mono;
  for (size_t i = skip * channels; i < d.samples.size(); i += channels) mono.push_back(d.samples[i]);
  return mono;
}

TEST(AacDecoder, ToneKeepsItsFormatAndFrequency) {
  struct Case {
    int rate, channels;
    double freq;
  } cases[] = {{48000, 2, 1000}, {48000, 1, 1000}, {44100, 2, 440}, {16000, 1, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    const auto adts = test::EncodeSineAdts(c.rate, c.channels, c.freq, 1.0);
    ASSERT_GT(adts.size(), 10u);
    auto d = AacDecoder::Create();
    ASSERT_TRUE(d);
    const Decoded out = DecodeAll(*d, adts);
    ASSERT_EQ(out.frames.size(), adts.size()) << "one frame per ADTS frame";
    for (const auto& f : out.frames) {
      EXPECT_EQ(f.sampleRate, c.rate);
      EXPECT_EQ(f.channels, c.channels);
      EXPECT_EQ(f.frameSize, 1024);
    }
    const auto mono = FirstChannel(out, c.channels, 2048);
    EXPECT_NEAR(test::DominantFrequency(mono, c.rate), c.freq, 10);
    EXPECT_GT(test::Rms(mono), 5000);
  }
}

TEST(AacDecoder, MessagesMaySplitOrJoinFrames) {
  const auto adts = test::EncodeSineAdts(48000, 2, 1000, 0.5);
  std::vector<uint8_t> stream;
  for (const auto& f : adts) stream.insert(stream.end(), f.begin(), f.end());
  // Three frames' worth per message at first, then pieces cut at odd places.
  std::vector<std::vector<uint8_t>> messages;
  size_t pos = 0;
  for (int i = 0; pos < stream.size(); ++i) {
    const size_t n = std::min<size_t>(stream.size() - pos, i < 3 ? 900 : 137);
    messages.emplace_back(stream.begin() + pos, stream.begin() + pos + n);
    pos += n;
  }
  auto d = AacDecoder::Create();
  const Decoded out = DecodeAll(*d, messages);
  EXPECT_EQ(out.frames.size(), adts.size());
}

// The microphone's stream arrives cut mid-frame, so its decoder holds half a frame between
// calls; the panel's sound decoded in between must come out exactly as it does alone, and
// so must the microphone's.
TEST(AacDecoder, EachStreamHasItsOwnDecoder) {
  const auto tone = test::EncodeSineAdts(48000, 2, 1000, 0.3);
  const auto mic = test::EncodeSineAdts(16000, 1, 300, 0.3);
  auto decodeAlone = [](const std::vector<std::vector<uint8_t>>& frames) {
    auto d = AacDecoder::Create();
    return DecodeAll(*d, frames).samples;
  };
  auto a = AacDecoder::Create();
  auto b = AacDecoder::Create();
  Decoded outA, outB;
  auto feed = [](AacDecoder& d, Decoded& out, const uint8_t* data, size_t len) {
    d.Decode(data, len, [&](const int16_t* pcm, const AacFrameInfo& f) {
      out.samples.insert(out.samples.end(), pcm, pcm + f.frameSize * f.channels);
    });
  };
  for (size_t i = 0; i < std::max(tone.size(), mic.size()); ++i) {
    const size_t half = i < mic.size() ? mic[i].size() / 2 : 0;
    if (i < mic.size()) feed(*b, outB, mic[i].data(), half);
    if (i < tone.size()) feed(*a, outA, tone[i].data(), tone[i].size());
    if (i < mic.size()) feed(*b, outB, mic[i].data() + half, mic[i].size() - half);
  }
  ASSERT_FALSE(outA.samples.empty());
  ASSERT_FALSE(outB.samples.empty());
  EXPECT_TRUE(outA.samples == decodeAlone(tone));
  EXPECT_TRUE(outB.samples == decodeAlone(mic));
}

TEST(AacDecoderHostile, RandomAndMangledInput) {
  auto d = AacDecoder::Create();
  std::mt19937 rng(5);
  const auto adts = test::EncodeSineAdts(48000, 2, 1000, 0.3);
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> m;
    if (i % 2 == 0) {
      m.resize(1 + rng() % 2000);
      for (auto& b : m) b = static_cast<uint8_t>(rng());
      if (m.size() > 2 && i % 4 == 0) {
        m[0] = 0xFF;  // an ADTS sync word with random header bits
        m[1] = 0xF1;
      }
    } else {
      m = adts[rng() % adts.size()];
      for (int k = 0; k < 4; ++k) m[rng() % m.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    }
    d->Decode(m.data(), m.size(), [](const int16_t* pcm, const AacFrameInfo& f) {
      ASSERT_NE(pcm, nullptr);
      ASSERT_GT(f.channels, 0);
    });
  }
  EXPECT_EQ(d->Decode(nullptr, 10, nullptr), 0);
  // After the noise the stream decodes again.
  int frames = 0;
  for (const auto& f : adts) frames += d->Decode(f.data(), f.size(), nullptr);
  EXPECT_GT(frames, static_cast<int>(adts.size()) / 2);
}

}  // namespace
}  // namespace tolvane

// The encoder against x264's own report of its parameters, and its output against two
// independent readers: openh264 and ffprobe.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/h264_encoder.h"
#include "engine/media/scale_i420.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/support/desktop_pattern.h"

extern "C" {
#include <x264.h>
}

// x264 refuses a reconfiguration only for parameters it cannot take, which the encoder
// never hands it: this stand-in refuses on request and passes everything else on.
namespace {
std::atomic<bool> refuse_reconfig{false};
std::atomic<int> refused_reconfigs{0};
}  // namespace

extern "C" int x264_encoder_reconfig(x264_t* encoder, x264_param_t* param) {
  if (refuse_reconfig) {
    ++refused_reconfigs;
    return -1;
  }
  using Reconfig = int (*)(x264_t*, x264_param_t*);
  static const auto real = reinterpret_cast<Reconfig>(dlsym(RTLD_NEXT, "x264_encoder_reconfig"));
  return real != nullptr ? real(encoder, param) : -1;
}

namespace tolvane {
namespace {

std::vector<uint8_t> DesktopI420(int width, int height, int frame) {
  std::vector<uint8_t> argb;
  test::DrawDesktopArgb(&argb, width, height, frame);
  std::vector<uint8_t> i420(I420Size(width, height));
  EXPECT_TRUE(ConvertArgbToI420Scaled(argb.data(), width, height, nullptr, i420.data(), width,
                                      height));
  return i420;
}

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const uint8_t* data, size_t length) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(H264Encoder, ParametersReadBackFromX264) {
  struct Case {
    int width, height, bitrate;
  };
  for (const Case& c : {Case{1280, 720, 2457}, Case{1600, 900, 3840}, Case{1920, 1080, 5529},
                        Case{2560, 1440, 9830}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    H264Encoder encoder;
    ASSERT_EQ(encoder.Init(c.width, c.height, 20), 0);
    H264EncoderParameters p;
    ASSERT_TRUE(encoder.ReadParameters(&p));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.bitrate, c.bitrate);
    EXPECT_EQ(H264Encoder::BitrateFor(c.width, c.height), c.bitrate);
    // The peak cap only works with a buffer behind it; without a path limit, one second.
    EXPECT_EQ(p.vbv_max_bitrate, c.bitrate);
    EXPECT_EQ(p.vbv_buffer_size, c.bitrate);
    EXPECT_EQ(p.fps_num, 20);
    EXPECT_EQ(p.fps_den, 1);
    EXPECT_EQ(p.timebase_num, 1);
    EXPECT_EQ(p.timebase_den, 20);
    EXPECT_EQ(p.keyint_max, 40);
    EXPECT_EQ(p.threads, 4);
    EXPECT_EQ(p.sliced_threads, 1);
    EXPECT_EQ(p.bframes, 0);
    EXPECT_EQ(p.rc_method, 2);
    EXPECT_EQ(p.repeat_headers, 1);
    EXPECT_EQ(p.cabac, 0);  // baseline
  }
}

TEST(H264Encoder, QualityModesTakeEffectOnReopen) {
  struct Case {
    int mode, qp_constant, qp_min, qp_max, qp_step;
  };
  H264Encoder encoder;
  ASSERT_EQ(encoder.Init(640, 360, 20), 0);
  for (const Case& c : {Case{1, 10, 10, 27, 3}, Case{0, 28, 28, 45, 10}, Case{1, 10, 10, 27, 3},
                        Case{7, 28, 28, 45, 10}}) {
    SCOPED_TRACE(c.mode);
    encoder.SetQualityMode(c.mode);
    ASSERT_EQ(encoder.Reopen(), 0);
    EXPECT_EQ(encoder.qualityMode(), c.mode);
    H264EncoderParameters p;
    ASSERT_TRUE(encoder.ReadParameters(&p));
    EXPECT_EQ(p.qp_min, c.qp_min);
    EXPECT_EQ(p.qp_max, c.qp_max);
    EXPECT_EQ(p.qp_step, c.qp_step);
    EXPECT_EQ(p.bitrate, 614);  // untouched by the mode
  }
}

TEST(H264Encoder, RefusesSizesX264CannotTake) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{801, 601}, Case{1920, 0}, Case{0, 0}, Case{-2, 720}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    H264Encoder encoder;
    EXPECT_EQ(encoder.Init(c.width, c.height, 20), -1);
    EXPECT_TRUE(encoder.HasContext());
    EXPECT_FALSE(encoder.IsOpen());
    uint32_t length = 99;
    const std::vector<uint8_t> picture(I420Size(802, 602));
    EXPECT_EQ(encoder.Encode(picture.data(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    encoder.Close();
    encoder.Close();
    EXPECT_FALSE(encoder.HasContext());
  }
}

TEST(H264Encoder, SizeChangeWaitsForTheReopen) {
  H264Encoder encoder;
  ASSERT_EQ(encoder.Init(640, 360, 20), 0);
  const std::vector<uint8_t> small = DesktopI420(320, 180, 0);
  encoder.SetSize(320, 180);
  uint32_t length = 1;
  // The open encoder still expects 640x360: it must not read the smaller picture.
  EXPECT_EQ(encoder.Encode(small.data(), &length), nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(encoder.Reopen(), 0);
  const uint8_t* out = encoder.Encode(small.data(), &length);
  ASSERT_NE(out, nullptr);
  test::H264TestDecoder decoder;
  ASSERT_TRUE(decoder.Decode(out, length));
  EXPECT_EQ(decoder.width(), 320);
  EXPECT_EQ(decoder.height(), 180);
  H264EncoderParameters p;
  ASSERT_TRUE(encoder.ReadParameters(&p));
  EXPECT_EQ(p.bitrate, 153);
}

TEST(H264Encoder, StreamDecodesWithHeadersBeforeEveryKeyFrame) {
  const int width = 640, height = 360, fps = 10, frames = 4 * fps + 1;
  H264Encoder encoder;
  ASSERT_EQ(encoder.Init(width, height, fps), 0);
  test::H264TestDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  std::vector<uint8_t> stream;
  std::vector<int> key_frames;
  int decoded = 0;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> picture = DesktopI420(width, height, i);
    uint32_t length = 0;
    const uint8_t* out = encoder.Encode(picture.data(), &length);
    ASSERT_NE(out, nullptr);
    ASSERT_GT(length, 4u);
    const std::vector<int> types = NalTypes(out, length);
    if (i == 0) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    }
    bool idr = false, sps = false, pps = false;
    for (int t : types) {
      sps |= t == 7;
      pps |= t == 8 && sps;
      if (t == 5) {
        idr = true;
        EXPECT_TRUE(sps && pps) << "picture " << i;
      }
    }
    if (idr) key_frames.push_back(i);
    stream.insert(stream.end(), out, out + length);
    if (decoder.Decode(out, length)) {
      ++decoded;
      ASSERT_EQ(decoder.width(), width);
      ASSERT_EQ(decoder.height(), height);
      if (i == frames - 1) {
        // Lossy, but close to what went in.
        long diff = 0;
        for (size_t k = 0; k < static_cast<size_t>(width) * height; ++k) {
          diff += std::abs(decoder.picture()[k] - picture[k]);
        }
        EXPECT_LT(diff / (width * height), 12);
      }
    }
  }
  EXPECT_EQ(decoder.errors(), 0);
  EXPECT_EQ(decoded, frames);
  EXPECT_EQ(key_frames, (std::vector<int>{0, 2 * fps, 4 * fps}));

  char path[] = "/tmp/tolvane-h264-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fd);
  const std::string probe = RunCommand(
      std::string("ffprobe -v error -f h264 -select_streams v:0 -show_entries "
                  "stream=codec_name,profile,width,height -of default=nw=1 ") +
      path + " 2>&1");
  unlink(path);
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=Constrained Baseline"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=360"), std::string::npos) << probe;
}

TEST(H264Encoder, NullPictureReencodesThePreviousPlanes) {
  const int width = 320, height = 240;
  H264Encoder encoder;
  ASSERT_EQ(encoder.Init(width, height, 20), 0);
  uint32_t length = 1;
  EXPECT_EQ(encoder.Encode(nullptr, &length), nullptr);  // no planes yet
  EXPECT_EQ(length, 0u);
  test::H264TestDecoder decoder;
  const std::vector<uint8_t> picture = DesktopI420(width, height, 3);
  const uint8_t* out = encoder.Encode(picture.data(), &length);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(decoder.Decode(out, length));
  for (int i = 0; i < 5; ++i) {
    out = encoder.Encode(nullptr, &length);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(decoder.Decode(out, length));
  }
  long diff = 0;
  for (size_t k = 0; k < static_cast<size_t>(width) * height; ++k) {
    diff += std::abs(decoder.picture()[k] - picture[k]);
  }
  EXPECT_LT(diff / (width * height), 12);
}

TEST(H264Encoder, OutputBufferGrowsWithSlackAndIsPadded) {
  const int width = 640, height = 360;
  H264Encoder encoder;
  ASSERT_EQ(encoder.Init(width, height, 20), 0);
  std::vector<uint8_t> flat(I420Size(width, height), 128);
  uint32_t length = 0;
  const uint8_t* out = encoder.Encode(flat.data(), &length);
  ASSERT_NE(out, nullptr);
  const size_t first_capacity = encoder.OutputCapacity();
  EXPECT_EQ(first_capacity, length + 96 + ((length + 64) >> 4));
  // A busy key frame needs more room than the flat one.
  encoder.SetQualityMode(1);
  ASSERT_EQ(encoder.Reopen(), 0);
  const std::vector<uint8_t> busy = DesktopI420(width, height, 0);
  out = encoder.Encode(busy.data(), &length);
  ASSERT_NE(out, nullptr);
  ASSERT_GT(length + 64, first_capacity);
  EXPECT_EQ(encoder.OutputCapacity(), length + 96 + ((length + 64) >> 4));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[length + i], 0) << i;
  // Smaller pictures reuse the buffer, still padded behind their own end.
  const size_t capacity = encoder.OutputCapacity();
  out = encoder.Encode(flat.data(), &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(encoder.OutputCapacity(), capacity);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[length + i], 0) << i;
}

// Bytes per second of `count` pictures of the moving pattern captured `fps` times a
// second; the indices of the IDR pictures among them go to *idrs.
double BytesPerSecond(H264Encoder* encoder, int width, int height, int fps, int count,
                      int* frame, std::vector<int>* idrs) {
  size_t total = 0;
  for (int i = 0; i < count; ++i, ++*frame) {
    const std::vector<uint8_t> picture = DesktopI420(width, height, *frame);
    uint32_t length = 0;
    const uint8_t* out = encoder->Encode(picture.data(), &length);
    if (out == nullptr) continue;
    total += length;
    for (int type : NalTypes(out, length)) {
      if (type == 5) idrs->push_back(*frame);
    }
  }
  return static_cast<double>(total) * fps / count;
}

// The open encoder follows a new capture rate without reopening: no key frame out of
// turn, and the bytes per second stay at the bit rate either way.
TEST(H264Encoder, RateChangeKeepsTheBitRateWithoutAKeyFrame) {
  const int width = 640, height = 360;
  const int bitrate = H264Encoder::BitrateFor(width, height);
  const double target = bitrate * 1000.0 / 8.0;
  struct Case {
    int from, to;
  };
  for (const Case& c : {Case{10, 20}, Case{20, 10}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    H264Encoder encoder;
    ASSERT_EQ(encoder.Init(width, height, c.from), 0);
    const int keyint = 2 * c.from;
    int frame = 0;
    std::vector<int> idrs;
    // The change comes between two key frames.
    const double before = BytesPerSecond(&encoder, width, height, c.from, 30, &frame, &idrs);
    encoder.ApplyCaptureRate(c.to);
    const double after = BytesPerSecond(&encoder, width, height, c.to, 8 * c.to, &frame, &idrs);
    ASSERT_FALSE(idrs.empty());
    EXPECT_EQ(idrs.front(), 0);
    for (int idr : idrs) EXPECT_EQ(idr % keyint, 0) << "key frame out of turn at picture " << idr;
    H264EncoderParameters p;
    ASSERT_TRUE(encoder.ReadParameters(&p));
    EXPECT_EQ(p.fps_num, c.from) << "the same encoder";
    EXPECT_EQ(p.bitrate, bitrate * c.from / c.to);
    EXPECT_EQ(p.vbv_max_bitrate, p.bitrate);
    EXPECT_GT(before, target * 0.6);
    EXPECT_LT(before, target * 1.4);
    EXPECT_GT(after, target * 0.6);
    EXPECT_LT(after, target * 1.4);
    // The next opening runs at the new rate with the plain bit rate.
    ASSERT_EQ(encoder.Reopen(), 0);
    ASSERT_TRUE(encoder.ReadParameters(&p));
    EXPECT_EQ(p.fps_num, c.to);
    EXPECT_EQ(p.keyint_max, 2 * c.to);
    EXPECT_EQ(p.bitrate, bitrate);
  }
}

// Where x264 refuses a new rate or rate buffer, the encoder is reopened with it: the
// parameters x264 reports are the new ones, and a key frame starts the new encoder.
TEST(H264Encoder, ARefusedReconfigurationReopensTheEncoder) {
  const int width = 640, height = 360;
  const size_t limit = 20000;
  struct Case {
    const char* name;
    void (*change)(H264Encoder&);
    void (*check)(const H264EncoderParameters&);
  };
  const Case cases[] = {
      {"rate",
       [](H264Encoder& e) { e.ApplyCaptureRate(10); },
       [](const H264EncoderParameters& p) {
         EXPECT_EQ(p.fps_num, 10);
         EXPECT_EQ(p.keyint_max, 20);
         EXPECT_EQ(p.bitrate, H264Encoder::BitrateFor(width, height));
       }},
      {"rate buffer",
       [](H264Encoder& e) { e.SetFrameLimit(limit); },
       [](const H264EncoderParameters& p) {
         EXPECT_EQ(p.vbv_buffer_size, static_cast<int>(limit * 8 * 9 / 10 / 1000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264Encoder encoder;
    ASSERT_EQ(encoder.Init(width, height, 20), 0);
    for (int frame = 0; frame < 3; ++frame) {
      const auto picture = DesktopI420(width, height, frame);
      uint32_t length = 0;
      ASSERT_NE(encoder.Encode(picture.data(), &length), nullptr);
    }
    const int refused = refused_reconfigs;
    refuse_reconfig = true;
    c.change(encoder);
    refuse_reconfig = false;
    EXPECT_GT(refused_reconfigs.load(), refused) << "x264 was not asked";
    ASSERT_TRUE(encoder.IsOpen());
    H264EncoderParameters p;
    ASSERT_TRUE(encoder.ReadParameters(&p));
    c.check(p);
    const auto picture = DesktopI420(width, height, 3);
    uint32_t length = 0;
    const uint8_t* unit = encoder.Encode(picture.data(), &length);
    ASSERT_NE(unit, nullptr);
    const std::vector<int> types = NalTypes(unit, length);
    EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "a new encoder";
  }
}

// Busy 1080p pictures: noise of a given depth over luma and chroma, new each picture.
std::vector<uint8_t> NoiseI420(int width, int height, int frame, int depth) {
  std::vector<uint8_t> i420(I420Size(width, height));
  uint32_t seed = 2463534242u + static_cast<uint32_t>(frame) * 7919u;
  const uint32_t mask = (1u << depth) - 1;
  for (auto& b : i420) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<uint8_t>(128 - (mask + 1) / 2 + (seed & mask));
  }
  return i420;
}

// A UDP path of 1400-byte fragments frames at most 255 x 1400 bytes. Without a limit x264
// makes key frames of these pictures far larger (up to 2 MB at the fine quantisers):
// every unit must fit, arrive as a picture and decode.
TEST(H264Encoder, EveryUnitFitsThePathLimitAndDecodes) {
  constexpr size_t kLimit = 255 * 1400;
  struct Case {
    const char* name;
    int mode, depth;
  };
  for (const Case& c : {Case{"coarse, moderate noise", 0, 6}, Case{"fine, moderate noise", 1, 6},
                        Case{"coarse, full noise", 0, 8}, Case{"fine, full noise", 1, 8}}) {
    SCOPED_TRACE(c.name);
    H264Encoder encoder;
    ASSERT_EQ(encoder.Init(1920, 1080, 20), 0);
    encoder.SetFrameLimit(kLimit);
    encoder.SetQualityMode(c.mode);
    ASSERT_EQ(encoder.Reopen(), 0);
    H264EncoderParameters p;
    ASSERT_TRUE(encoder.ReadParameters(&p));
    EXPECT_LT(p.vbv_buffer_size, p.bitrate) << "the rate control aims below the limit";
    test::H264TestDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    for (int frame = 0; frame < 6; ++frame) {
      const auto picture = NoiseI420(1920, 1080, frame, c.depth);
      uint32_t length = 0;
      const uint8_t* unit = encoder.Encode(picture.data(), &length);
      ASSERT_NE(unit, nullptr) << "picture " << frame;
      EXPECT_LE(length, kLimit) << "picture " << frame;
      EXPECT_TRUE(decoder.Decode(unit, length)) << "picture " << frame;
      EXPECT_EQ(decoder.width(), 1920);
      EXPECT_EQ(decoder.height(), 1080);
    }
    EXPECT_EQ(decoder.errors(), 0);
  }
}

// A path that takes SmallestKeyFrameLimit still carries a key frame of anything at the
// size: the flattened last resort fits it. A path below it is not a path for the stream.
TEST(H264Encoder, SmallestKeyFrameLimitCarriesAKeyFrameOfAnyPicture) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{640, 180}, Case{1920, 1080}, Case{2560, 1440}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t limit = H264Encoder::SmallestKeyFrameLimit(c.width, c.height);
    H264Encoder encoder;
    ASSERT_EQ(encoder.Init(c.width, c.height, 20), 0);
    encoder.SetFrameLimit(limit);
    test::H264TestDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    const auto picture = NoiseI420(c.width, c.height, 0, 8);
    uint32_t length = 0;
    const uint8_t* unit = encoder.Encode(picture.data(), &length);
    ASSERT_NE(unit, nullptr);
    EXPECT_LE(length, limit);
    EXPECT_TRUE(decoder.Decode(unit, length));
    EXPECT_EQ(decoder.width(), c.width);
  }
}

}  // namespace
}  // namespace tolvane

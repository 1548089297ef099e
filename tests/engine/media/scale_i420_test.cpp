// Conversion and scaling at odd sizes, where packed chroma planes are easiest to get wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/scale_i420.h"

namespace tolvane {
namespace {

TEST(ScaleI420, SizesRoundChromaUp) {
  EXPECT_EQ(I420Size(1920, 1080), 3110400u);
  EXPECT_EQ(I420Size(5, 3), 15u + 2u * 3u * 2u);
  EXPECT_EQ(I420Size(801, 601), 801u * 601u + 2u * 401u * 301u);
  EXPECT_EQ(I420Size(0, 10), 0u);
}

TEST(ScaleI420, EveryChromaSampleIsRightAtOddSizes) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case& c : {Case{5, 3, 5, 3}, Case{5, 3, 6, 4}, Case{801, 601, 802, 602},
                        Case{7, 7, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                 std::to_string(c.dw) + "x" + std::to_string(c.dh));
    std::vector<uint8_t> argb(static_cast<size_t>(c.sw) * c.sh * 4);
    for (size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = 0;      // B
      argb[i + 1] = 0;  // G
      argb[i + 2] = 255;
      argb[i + 3] = 255;
    }
    // A guard byte after the picture shows writes past its end.
    std::vector<uint8_t> out(I420Size(c.dw, c.dh) + 1, 0xA5);
    ASSERT_TRUE(ConvertArgbToI420Scaled(argb.data(), c.sw, c.sh, nullptr, out.data(), c.dw,
                                        c.dh));
    const size_t luma = static_cast<size_t>(c.dw) * c.dh;
    const size_t chroma = static_cast<size_t>(ChromaWidth(c.dw)) * ChromaHeight(c.dh);
    for (size_t i = 0; i < luma; ++i) ASSERT_NEAR(out[i], 82, 2) << "Y " << i;
    for (size_t i = 0; i < chroma; ++i) ASSERT_NEAR(out[luma + i], 90, 2) << "U " << i;
    for (size_t i = 0; i < chroma; ++i) ASSERT_NEAR(out[luma + chroma + i], 240, 2) << "V " << i;
    EXPECT_EQ(out.back(), 0xA5);
  }
}

TEST(ScaleI420, PaddedSourceRowsAreSkipped) {
  // 3x2 red pixels in rows of 16 bytes, the padding white: only red may show.
  const int stride = 16;
  std::vector<uint8_t> argb(static_cast<size_t>(stride) * 2, 255);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      argb[y * stride + x * 4] = 0;
      argb[y * stride + x * 4 + 1] = 0;
    }
  }
  std::vector<uint8_t> out(I420Size(3, 2));
  ASSERT_TRUE(ConvertArgbToI420Scaled(argb.data(), 3, 2, nullptr, out.data(), 3, 2, stride));
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out[i], 82, 2) << "Y " << i;
}

TEST(ScaleI420, BoxScaleAveragesAndRefusesEmptySizes) {
  // Left half black, right half white, 8x2 down to 2x2: one black and one white column.
  std::vector<uint8_t> src(I420Size(8, 2), 128);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) src[y * 8 + x] = x < 4 ? 16 : 235;
  }
  std::vector<uint8_t> dst(I420Size(2, 2));
  ASSERT_TRUE(ScaleI420(src.data(), 8, 2, dst.data(), 2, 2));
  EXPECT_EQ(dst[0], 16);
  EXPECT_EQ(dst[1], 235);
  EXPECT_EQ(dst[4], 128);
  EXPECT_FALSE(ScaleI420(src.data(), 8, 2, dst.data(), 0, 2));
  EXPECT_FALSE(ConvertArgbToI420Scaled(src.data(), 0, 0, nullptr, dst.data(), 2, 2));
}

}  // namespace
}  // namespace tolvane

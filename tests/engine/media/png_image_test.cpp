#include "engine/media/png_image.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/reverse/viewer_icons.h"

namespace tolvane {
namespace {

int OpaquePixels(const PngImage& image) {
  int n = 0;
  for (size_t i = 3; i < image.Rgba().size(); i += 4) n += image.Rgba()[i] > 128 ? 1 : 0;
  return n;
}

TEST(PngImage, EmbeddedIconsDecodeAtTheirSizes) {
  struct Case {
    const char* name;
    EmbeddedPng png;
    int width, height;
  } const cases[] = {{"speaker", SpeakerOnPng(), 20, 20}, {"muted", SpeakerMutedPng(), 20, 21}};
  for (const auto& c : cases) {
    PngImage image;
    ASSERT_TRUE(image.LoadFromMemory(c.png.data, c.png.size)) << c.name;
    EXPECT_EQ(image.Width(), c.width) << c.name;
    EXPECT_EQ(image.Height(), c.height) << c.name;
    EXPECT_EQ(image.Rgba().size(), static_cast<size_t>(c.width * c.height * 4)) << c.name;
    // A drawn shape on a transparent ground.
    EXPECT_GT(OpaquePixels(image), 40) << c.name;
    EXPECT_EQ(image.Rgba()[3], 0) << c.name;
  }
}

TEST(PngImage, DamagedBytesAreRefusedAndClearAnEarlierPicture) {
  const EmbeddedPng icon = SpeakerOnPng();
  PngImage image;
  ASSERT_TRUE(image.LoadFromMemory(icon.data, icon.size));

  std::vector<uint8_t> truncated(icon.data, icon.data + icon.size / 2);
  EXPECT_FALSE(image.LoadFromMemory(truncated.data(), truncated.size()));
  EXPECT_EQ(image.Width(), 0);
  EXPECT_TRUE(image.Rgba().empty());

  EXPECT_FALSE(image.LoadFromMemory(nullptr, 10));
  const uint8_t notPng[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(image.LoadFromMemory(notPng, sizeof(notPng)));

  // A header claiming a picture far larger than any icon.
  std::vector<uint8_t> huge(icon.data, icon.data + icon.size);
  huge[16] = 0x00;
  huge[17] = 0x01;  // width 65536 + 20
  EXPECT_FALSE(image.LoadFromMemory(huge.data(), huge.size()));
}

TEST(PngImage, RandomDamageNeverCrashes) {
  const EmbeddedPng icon = SpeakerMutedPng();
  std::mt19937 rng(1234);
  PngImage image;
  for (int round = 0; round < 500; ++round) {
    std::vector<uint8_t> bytes(icon.data, icon.data + icon.size);
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) bytes[8 + rng() % (bytes.size() - 8)] ^= 1u << (rng() % 8);
    if (image.LoadFromMemory(bytes.data(), bytes.size())) {
      EXPECT_EQ(image.Rgba().size(), static_cast<size_t>(image.Width() * image.Height() * 4));
    }
  }
}

}  // namespace
}  // namespace tolvane

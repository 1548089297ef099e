// Panel records that have one home each, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "link/capture_settings_record.h"
#include "link/host_hello.h"

namespace tolvane {
namespace {

TEST(PanelRecords, VideoFormatIsFiveBigEndianWords) {
  struct Case {
    uint32_t width, height;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {1920, 1080, {0, 0, 7, 128, 0, 0, 4, 56, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {640, 180, {0, 0, 2, 128, 0, 0, 0, 180, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {0x01020304, 0, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto record = BuildVideoFormat(c.width, c.height);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), c.bytes) << c.width;
  }
}

TEST(PanelRecords, CaptureSettingsAreFiveLittleEndianWordsZeroExtended) {
  const std::vector<uint8_t> full = {9, 9, 9, 9,       0x80, 7, 0, 0,  0x38, 4, 0, 0,
                                     5, 0, 0, 0,       0xFE, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    size_t size;
    CaptureSettingsRecord want;
  };
  const Case cases[] = {
      {"whole", 20, {0x09090909, 1920, 1080, 5, -2}},
      {"cut inside the preset", 13, {0x09090909, 1920, 1080, 5, 0}},
      {"reserved only", 4, {0x09090909, 0, 0, 0, 0}},
      {"empty", 0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const CaptureSettingsRecord r = ParseCaptureSettingsRecord(full.data(), c.size);
    EXPECT_EQ(r.reserved, c.want.reserved) << c.name;
    EXPECT_EQ(r.width, c.want.width) << c.name;
    EXPECT_EQ(r.height, c.want.height) << c.name;
    EXPECT_EQ(r.preset, c.want.preset) << c.name;
    EXPECT_EQ(r.rate, c.want.rate) << c.name;
  }
  const CaptureSettingsRecord none = ParseCaptureSettingsRecord(nullptr, 20);
  EXPECT_EQ(none.width, 0);
}

}  // namespace
}  // namespace tolvane

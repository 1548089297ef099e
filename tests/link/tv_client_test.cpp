#include <gtest/gtest.h>

#include "link/byte_order.h"
#include "link/tv_client.h"

namespace tolvane {
namespace {

TVClient::Config Named(std::u16string name) {
  TVClient::Config config;
  config.user_name = std::move(name);
  return config;
}

TEST(TVClient, UserNameKeepsAtMost118Units) {
  TVClient client(Named(std::u16string(200, u'u')));
  EXPECT_EQ(client.user_name().size(), 118u);
}

TEST(TVClient, CurrentUserIsKnownHere) {
  const std::u16string name = CurrentUserName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), TVClient::kUserNameUnits);
}

TEST(TVClient, NothingGoesOutWithoutALink) {
  TVClient client(Named(u"someone"));
  EXPECT_FALSE(client.panel_connected());
  EXPECT_FALSE(client.SendVideoFormat(1920, 1080));
  EXPECT_FALSE(client.SendHello());
  EXPECT_FALSE(client.holds_buffers());
}

TEST(TVClient, CodeIsCutAtSixUnits) {
  TVClient client(Named(u"someone"));
  client.SetCastingCode(u"ABCDEFGHI");
  EXPECT_EQ(client.casting_code(), u"ABCDEF");
  client.SetCastingCode(u"XY");
  EXPECT_EQ(client.casting_code(), u"XY");
}

// A short record replaces the front of the held one; a longer one only its 20 bytes.
TEST(TVClient, CaptureSettingsMergeOverTheHeldRecord) {
  TVClient client(Named(u"someone"));
  TVClient::CaptureSettings full{};
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i + 1);
  client.SetCaptureSettings(full);
  const uint8_t front[3] = {0xA, 0xB, 0xC};
  auto merged = client.MergeCaptureSettings(front, sizeof front);
  EXPECT_EQ(merged[0], 0xA);
  EXPECT_EQ(merged[2], 0xC);
  EXPECT_EQ(merged[3], 4);
  EXPECT_EQ(merged[19], 20);
  std::vector<uint8_t> longer(64, 0xEE);
  merged = client.MergeCaptureSettings(longer.data(), longer.size());
  TVClient::CaptureSettings all;
  all.fill(0xEE);
  EXPECT_EQ(merged, all);
  EXPECT_EQ(client.MergeCaptureSettings(nullptr, 20), full);
}

}  // namespace
}  // namespace tolvane

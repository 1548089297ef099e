#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "link/tv_client.h"
#include "tests/peers/panel_peer.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TVClient::Config Named(std::u16string name) {
  TVClient::Config config;
  config.user_name = std::move(name);
  return config;
}

TEST(TVClient, UserNameKeepsAtMost118Units) {
  TVClient client(Named(std::u16string(200, u'u')));
  EXPECT_EQ(client.user_name().size(), 118u);
}

// The passwd entry names the user; $USER stands in where the uid has none (containers).
TEST(TVClient, UserNameFromThePasswdEntryElseTheEnvironment) {
  struct Case {
    const char* passwd_name;
    const char* env_user;
    std::u16string expected;
  };
  const std::string long_name(130, 'x');
  const Case cases[] = {
      {"ann", "bo", u"ann"},
      {"", "bo", u"bo"},
      {nullptr, "bo", u"bo"},
      {nullptr, nullptr, u""},
      {"", "", u""},
      {"\xC3\x85sa", nullptr, u"\u00C5sa"},
      {long_name.c_str(), nullptr, std::u16string(TVClient::kUserNameUnits, u'x')},
      {nullptr, long_name.c_str(), std::u16string(TVClient::kUserNameUnits, u'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.passwd_name ? c.passwd_name : "(none)") + " / " +
                 (c.env_user ? c.env_user : "(none)"));
    EXPECT_EQ(ChooseUserName(c.passwd_name, c.env_user), c.expected);
  }
}

TEST(TVClient, NothingGoesOutWithoutALink) {
  TVClient client(Named(u"someone"));
  EXPECT_FALSE(client.panel_connected());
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

// The address of the panel being connected is known before its first message is
// dispatched: a casting code arriving at once must not be filed under the previous panel.
// The connect itself records it, on the connect thread or on the caller's.
TEST(TVClient, ConnectedAddressIsThePanelWhoseMessagesArrive) {
  test::PanelPeer panels[2];
  for (auto& p : panels) ASSERT_TRUE(p.Listen());
  TVClient client(Named(u"someone"));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint16_t> seen;  // connected_address's port at each MSG_CONNECTED
  client.SetHandler([&](TVClient& c, const LinkMessage& m) {
    if (!m.event) return;
    if (m.type == MSG_DISCONNECTED) c.OnPanelDisconnected();
    if (m.type != MSG_CONNECTED) return;
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(c.connected_address().sin_port);
    changed.notify_all();
  });
  for (size_t i = 0; i < 10; ++i) {
    test::PanelPeer& panel = panels[i % 2];
    if (i % 3 == 0) {
      ASSERT_TRUE(client.Connect(panel.address()));
    } else {
      client.ConnectAsync(panel.address());
    }
    ASSERT_TRUE(panel.Accept(5s));
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return seen.size() > i; }));
      EXPECT_EQ(seen[i], panel.address().sin_port) << "connect " << i;
    }
    client.Close(true);
  }
}

}  // namespace
}  // namespace tolvane

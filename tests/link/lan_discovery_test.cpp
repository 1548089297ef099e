#include "link/lan_discovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/device_registry.h"
#include "platform/sys/utf16_text.h"
#include "platform/net/net_interfaces.h"
#include "platform/sys/settings.h"
#include "tests/peers/discovery_responder.h"

namespace tolvane {
namespace {

using std::chrono::seconds;

DiscoveryConfig::AddressSource Fixed(std::vector<std::string> addresses, bool ok = true) {
  return [addresses, ok](std::vector<std::string>& out) {
    out = addresses;
    return ok;
  };
}

// What the callback saw, for a test thread to wait on.
class Recorder {
 public:
  DiscoveryCallback Callback() {
    return [this](const DiscoveredDevice* device) {
      std::lock_guard<std::mutex> hold(lock_);
      if (device != nullptr) devices_.push_back(*device); else ++nulls_;
      changed_.notify_all();
    };
  }
  template <typename Pred>
  bool WaitFor(Pred pred, seconds limit = seconds(10)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return pred(devices_, nulls_); });
  }
  std::vector<DiscoveredDevice> Devices() {
    std::lock_guard<std::mutex> hold(lock_);
    return devices_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DiscoveredDevice> devices_;
  int nulls_ = 0;
};

TEST(LanDiscoverySockets, PrefixesFromLocalAddresses) {
  LocalPrefixList prefixes;
  DiscoveryConfig config;
  config.localAddresses = Fixed({"192.168.1.10", "0.0.0.0", "10.0.0.5", "192.168.7.1"});
  config.broadcast = "127.255.255.255";
  LanDiscovery discovery(config, prefixes);
  (void)discovery.CreateDiscoverySockets();
  EXPECT_EQ(prefixes.Copy(), (std::vector<std::string>{"192", "10"}));
  (void)discovery.CreateDiscoverySockets();
  EXPECT_EQ(prefixes.Copy(), (std::vector<std::string>{"192", "10"}));
}

TEST(LanDiscoverySockets, OneSocketPerUsableAddress) {
  struct Case {
    const char* what;
    std::vector<std::string> local;
    bool listed;
    std::vector<std::string> fallback;
    size_t sockets;
    std::vector<std::string> prefixes;
  };
  const Case cases[] = {
      {"only 0.0.0.0", {"0.0.0.0"}, true, {"127.0.0.1"}, 0, {}},
      {"loopback address", {"127.0.0.1", "0.0.0.0"}, true, {}, 1, {"127"}},
      {"list failed: fallback adds no prefix", {}, false, {"127.0.0.1"}, 1, {}},
      {"nothing at all", {}, false, {}, 0, {}},
  };
  for (const auto& c : cases) {
    LocalPrefixList prefixes;
    DiscoveryConfig config;
    config.localAddresses = Fixed(c.local, c.listed);
    config.fallbackAddresses = Fixed(c.fallback);
    config.broadcast = "127.255.255.255";
    config.port = 6666;
    config.bindPort = 0;
    LanDiscovery discovery(config, prefixes);
    const DiscoverySocketSet set = discovery.CreateDiscoverySockets();
    EXPECT_EQ(set.sockets.size(), c.sockets) << c.what;
    EXPECT_EQ(prefixes.Copy(), c.prefixes) << c.what;
    EXPECT_EQ(set.destination.sin_addr.s_addr, htonl(0x7FFFFFFF)) << c.what;
    EXPECT_EQ(ntohs(set.destination.sin_port), 6666) << c.what;
  }
}

// With no address, every cycle still reports a quiet period so that expiry runs.
TEST(LanDiscoveryThread, NoAddressesStillTickTheCallback) {
  LocalPrefixList prefixes;
  DiscoveryConfig config;
  config.localAddresses = Fixed({});
  config.broadcast = "127.255.255.255";
  LanDiscovery discovery(config, prefixes);
  Recorder recorder;
  ASSERT_TRUE(discovery.Start(recorder.Callback()));
  EXPECT_FALSE(discovery.Start(recorder.Callback()));  // one thread at a time
  EXPECT_TRUE(recorder.WaitFor([](auto&, int nulls) { return nulls >= 5; }));
  discovery.Stop();
  EXPECT_FALSE(discovery.Running());
}

// Stop() cuts a quiet-period wait short: with a wait of ten minutes it could not
// otherwise return within the test's time limit.
TEST(LanDiscoveryThread, StopEndsAWaitAtOnce) {
  test::DiscoveryResponder silent;
  ASSERT_TRUE(silent.Start("0.0.0.0", 0, {}));
  silent.SetAnswering(false);
  LocalPrefixList prefixes;
  DiscoveryConfig config;
  config.localAddresses = Fixed({"127.0.0.1"});
  config.broadcast = "127.0.0.1";  // unicast to the responder: no broadcast needed here
  config.port = silent.LocalPort();
  config.quietMs = 600'000;
  LanDiscovery discovery(config, prefixes);
  Recorder recorder;
  ASSERT_TRUE(discovery.Start(recorder.Callback()));
  for (int i = 0; i < 1000 && silent.ProbesSeen() == 0; ++i) usleep(10'000);
  ASSERT_EQ(silent.ProbesSeen(), 1);
  discovery.Stop();
  EXPECT_FALSE(discovery.Running());
  EXPECT_TRUE(recorder.Devices().empty());
  // And it can run again afterwards.
  ASSERT_TRUE(discovery.Start(recorder.Callback()));
  for (int i = 0; i < 1000 && silent.ProbesSeen() == 1; ++i) usleep(10'000);
  EXPECT_EQ(silent.ProbesSeen(), 2);
  discovery.Stop();
}

TEST(NetInterfaces, LoopbackIsLeftOut) {
  std::vector<std::string> local;
  ASSERT_TRUE(ListLocalIPv4(local));
  for (const auto& address : local) {
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    EXPECT_NE(address, "0.0.0.0");
  }
}

class LoopbackDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(responder.Start("0.0.0.0", 0, identity, /*share_port=*/true));
    port = ResponderPort();
    ASSERT_NE(port, 0);
    config.localAddresses = Fixed({"127.0.0.1"});
    // scripts/test points the broadcast at loopback's; the default would leave the host.
    config.broadcast = settings::DiscoveryBroadcast();
    config.port = port;
    config.bindPort = 0;  // the responder holds `port` on every address
  }
  uint16_t ResponderPort();

  test::DiscoveryResponder::Identity identity{"Panel", std::array<uint8_t, 17>{1, 2, 3},
                                              "ABCDEF"};
  test::DiscoveryResponder responder;
  uint16_t port = 0;
  DiscoveryConfig config;
  LocalPrefixList prefixes;
};

uint16_t LoopbackDiscovery::ResponderPort() { return responder.LocalPort(); }

TEST_F(LoopbackDiscovery, ReplyReachesTheCallbackThenAQuietPeriod) {
  if (config.broadcast.rfind("127.", 0) != 0) GTEST_SKIP() << "needs scripts/test (loopback broadcast)";
  LanDiscovery discovery(config, prefixes);
  Recorder recorder;
  DiscoverySocketSet set = discovery.CreateDiscoverySockets();
  ASSERT_EQ(set.sockets.size(), 1u);
  discovery.ProbeAndCollect(set, recorder.Callback());
  // ProbeAndCollect returns after the quiet period that follows the reply.
  ASSERT_TRUE(recorder.WaitFor([](auto& d, int nulls) { return d.size() == 1 && nulls == 1; },
                               seconds(0)));
  const DiscoveredDevice device = recorder.Devices().front();
  EXPECT_EQ(device.name, u"Panel");
  EXPECT_EQ(device.code, u"ABCDEF");
  EXPECT_EQ(device.raw[0], 1);
  EXPECT_EQ(device.addressText, u"127.0.0.1");
  EXPECT_EQ(ntohs(device.address.sin_port), port);
  EXPECT_EQ(responder.ProbesSeen(), 1);
}

TEST_F(LoopbackDiscovery, TwoPanelsBothDelivered) {
  if (config.broadcast.rfind("127.", 0) != 0) GTEST_SKIP() << "needs scripts/test (loopback broadcast)";
  // A second panel on the same port: both hear the broadcast.
  test::DiscoveryResponder second;
  ASSERT_TRUE(second.Start("0.0.0.0", port, {"Other", std::nullopt, "QWERTY"}, true));
  LanDiscovery discovery(config, prefixes);
  Recorder recorder;
  DiscoverySocketSet set = discovery.CreateDiscoverySockets();
  discovery.ProbeAndCollect(set, recorder.Callback());
  std::vector<std::u16string> names;
  for (const auto& d : recorder.Devices()) names.push_back(d.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Other", u"Panel"}));
}

// The registry fed by the thread: the panel appears, and leaves 10 s after it goes quiet.
TEST_F(LoopbackDiscovery, RegistryFollowsThePanel) {
  if (config.broadcast.rfind("127.", 0) != 0) GTEST_SKIP() << "needs scripts/test (loopback broadcast)";
  uint64_t now = 1'000'000;
  std::mutex clock_lock;
  auto clock = [&] {
    std::lock_guard<std::mutex> hold(clock_lock);
    return now;
  };
  config.clock = clock;
  config.quietMs = 100;
  DeviceRegistry registry(clock);
  Recorder recorder;
  auto feed = recorder.Callback();
  LanDiscovery discovery(config, prefixes);
  ASSERT_TRUE(discovery.Start([&](const DiscoveredDevice* d) {
    registry.UpdateDiscoveredDevice(d);
    feed(d);
  }));
  ASSERT_TRUE(recorder.WaitFor([](auto& d, int) { return !d.empty(); }));
  EXPECT_EQ(registry.DeviceCount(), 1u);
  responder.SetAnswering(false);
  const int probes = responder.ProbesSeen();
  ASSERT_TRUE(recorder.WaitFor([&](auto&, int) { return responder.ProbesSeen() >= probes + 2; }));
  {
    std::lock_guard<std::mutex> hold(clock_lock);
    now += DeviceRegistry::kExpiryMs;
  }
  int nulls_then = 0;
  recorder.WaitFor([&](auto&, int nulls) { return nulls_then = nulls, true; }, seconds(0));
  // +2: a pass already under way may have read the clock before it moved.
  ASSERT_TRUE(recorder.WaitFor([&](auto&, int nulls) { return nulls >= nulls_then + 2; }));
  EXPECT_EQ(registry.DeviceCount(), 0u);
  discovery.Stop();
  EXPECT_EQ(prefixes.Copy(), (std::vector<std::string>{"127"}));
}

}  // namespace
}  // namespace tolvane

// Discovery between two hosts: the PC in one namespace, a panel in another, joined by a
// veth pair. The probe goes to the limited broadcast address on the designed port.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "link/casting_code.h"
#include "link/device_registry.h"
#include "link/lan_discovery.h"
#include "platform/sys/utf16_text.h"
#include "platform/net/net_interfaces.h"
#include "platform/sys/monotonic_clock.h"
#include "platform/sys/settings.h"
#include "tests/peers/discovery_responder.h"
#include "tests/support/veth_namespaces.h"

namespace tolvane {
namespace {

constexpr uint16_t kPort = 6666;

class DiscoveryAcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hosts.Ok()) GTEST_SKIP() << "cannot create network namespaces: " << hosts.Error();
  }

  // The registry and the callback log, as the network window would keep them.
  void OnDevice(const DiscoveredDevice* device) {
    const bool listed = registry.UpdateDiscoveredDevice(device);
    std::lock_guard<std::mutex> hold(lock);
    registry_changes += listed ? 1 : 0;
    if (device != nullptr) last = *device, ++replies; else ++nulls;
    changed.notify_all();
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), pred);
  }
  std::unique_ptr<LanDiscovery> StartDiscoveryOnA(int idle_wait_ms = 1000) {
    DiscoveryConfig config = DefaultDiscoveryConfig();  // getifaddrs inside side a
    config.idleWaitMs = idle_wait_ms;
    config.broadcast = settings::kDiscoveryBroadcast;
    config.port = kPort;
    config.bindPort = kPort;
    config.clock = clock;
    test::ScopedNetns in(hosts.NameA());
    EXPECT_TRUE(in.Ok());
    auto discovery = std::make_unique<LanDiscovery>(config, prefixes);
    EXPECT_TRUE(discovery->Start([this](const DiscoveredDevice* d) { OnDevice(d); }));
    return discovery;
  }

  test::VethNamespaces hosts;
  std::atomic<uint64_t> skew{0};  // moves the clock forward without waiting
  DeviceRegistry::Clock clock = [this] { return MonotonicMillis() + skew.load(); };
  DeviceRegistry registry{clock};
  LocalPrefixList prefixes;
  std::mutex lock;
  std::condition_variable changed;
  DiscoveredDevice last;
  int replies = 0;
  int nulls = 0;
  int registry_changes = 0;
};

TEST_F(DiscoveryAcrossHosts, PanelIsFoundAndExpiresWhenItFallsSilent) {
  in_addr panel{};
  ASSERT_EQ(inet_pton(AF_INET, hosts.AddressB().c_str(), &panel), 1);
  const std::u16string code = EncodeCastingCode(panel, 7, settings::CodeAlphabet());
  test::DiscoveryResponder responder;
  {
    test::ScopedNetns in(hosts.NameB());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(responder.Start("0.0.0.0", kPort,
                                {"Meeting room", std::array<uint8_t, 17>{9}, utf16::ToUtf8(code)}));
  }
  auto discovery = StartDiscoveryOnA();

  ASSERT_TRUE(WaitFor([&] { return replies > 0; }));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(utf16::ToUtf8(last.addressText), hosts.AddressB());
    EXPECT_EQ(last.address.sin_addr.s_addr, panel.s_addr);
    EXPECT_EQ(ntohs(last.address.sin_port), kPort);  // tiles connect to the reply's port
    EXPECT_EQ(last.name, u"Meeting room");
    EXPECT_EQ(last.code, code);
    EXPECT_EQ(last.raw[0], 9);
  }
  EXPECT_EQ(registry.DeviceCount(), 1u);

  // The code decodes back to the panel under the prefix learnt from side a's address.
  const auto local_prefixes = prefixes.Copy();
  ASSERT_EQ(local_prefixes, (std::vector<std::string>{"10"}));
  in_addr decoded{};
  ASSERT_TRUE(DecodeCastingCode(local_prefixes[0], code, decoded));
  EXPECT_EQ(decoded.s_addr, panel.s_addr);
  sockaddr_in by_code{};
  ASSERT_TRUE(registry.FindDeviceByCode(code, by_code));
  EXPECT_EQ(by_code.sin_addr.s_addr, panel.s_addr);

  // The panel stops answering; once 10 s have passed the next quiet period drops it.
  responder.SetAnswering(false);
  const int probes = responder.ProbesSeen();
  ASSERT_TRUE(WaitFor([&] { return responder.ProbesSeen() >= probes + 2; }));
  EXPECT_EQ(registry.DeviceCount(), 1u);
  skew += DeviceRegistry::kExpiryMs;
  int nulls_then = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    nulls_then = nulls;
  }
  ASSERT_TRUE(WaitFor([&] { return nulls >= nulls_then + 2; }));
  EXPECT_EQ(registry.DeviceCount(), 0u);

  discovery->Stop();
  EXPECT_FALSE(discovery->Running());
  responder.Stop();
}

// Side a lists its veth address only while the link is up; loopback never.
TEST_F(DiscoveryAcrossHosts, LocalAddressesFollowTheLink) {
  std::vector<std::string> local;
  {
    test::ScopedNetns in(hosts.NameA());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(ListLocalIPv4(local));
  }
  EXPECT_EQ(local, (std::vector<std::string>{hosts.AddressA()}));
  ASSERT_TRUE(hosts.SetLink(true, false));
  {
    test::ScopedNetns in(hosts.NameA());
    ASSERT_TRUE(ListLocalIPv4(local));
  }
  EXPECT_TRUE(local.empty());
}

// Without a usable interface a cycle has nothing to probe: it waits for the kernel to
// announce a change (here far sooner than the ceiling) instead of spinning, and the
// registry, which does not change meanwhile, reports nothing.
TEST_F(DiscoveryAcrossHosts, AnOfflineHostWaitsForItsNetworkInsteadOfSpinning) {
  test::DiscoveryResponder responder;
  {
    test::ScopedNetns in(hosts.NameB());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(responder.Start("0.0.0.0", kPort, {"Meeting room", std::nullopt, "AAAAAA"}));
  }
  ASSERT_TRUE(hosts.SetLink(true, false));
  constexpr int kCeilingMs = 120000;  // beyond every wait below
  auto discovery = StartDiscoveryOnA(kCeilingMs);
  ASSERT_TRUE(WaitFor([&] { return nulls >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_LE(nulls, 3) << "idle cycles while offline";
    EXPECT_EQ(registry_changes, 0);
  }

  ASSERT_TRUE(hosts.SetLink(true, true));
  ASSERT_TRUE(WaitFor([&] { return replies > 0; })) << "the link coming up ends the wait";
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(registry_changes, 1);  // the panel came; its later replies change nothing
  }
  discovery->Stop();
  responder.Stop();
}

// Two panels answering from one address are one entry, kept by the latest reply.
TEST_F(DiscoveryAcrossHosts, PanelsOnOneAddressShareOneEntry) {
  test::DiscoveryResponder first, second;
  {
    test::ScopedNetns in(hosts.NameB());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(first.Start("0.0.0.0", kPort, {"B panel", std::nullopt, "AAAAAA"}, true));
    ASSERT_TRUE(second.Start("0.0.0.0", kPort, {"A panel", std::nullopt, "BBBBBB"}, true));
  }
  auto discovery = StartDiscoveryOnA();
  ASSERT_TRUE(WaitFor([&] { return replies >= 2; }));
  // Both answer from the same address: one entry, refreshed by whichever spoke last.
  EXPECT_EQ(registry.DeviceCount(), 1u);
  second.Stop();
  first.SetIdentity({"Renamed", std::nullopt, "CCCCCC"});
  ASSERT_TRUE(WaitFor([&] { return last.name == u"Renamed"; }));
  const auto devices = registry.CopyDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].code, u"CCCCCC");
  discovery->Stop();
}

}  // namespace
}  // namespace tolvane

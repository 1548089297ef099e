/*
 * Tests DeviceRegistry, which keeps the devices found by discovery and the codes tied to device
 * addresses. The fixture hands the registry a clock lambda returning the test's own now, so expiry
 * is driven by assigning now and calling UpdateDiscoveredDevice. Passing nullptr makes a pass that
 * only expires entries, and the return value says whether a reader would see any change. Entries
 * and code maps are keyed by IPv4 address alone, ignoring the port, and copies of the list come
 * sorted by name, then by address text. Authorisation, lookup by code and a writer racing readers
 * are covered too.
 */
#include "link/device_registry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/utf16_text.h"
#include "platform/sys/monotonic_clock.h"

namespace tolvane {
namespace {

sockaddr_in Addr(const char* ip, uint16_t port = 6666) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// addressText is the same ip text, so sorting by address compares these strings.
DiscoveredDevice Device(const char* ip, const std::u16string& name, uint64_t seen,
                        const std::u16string& code = u"") {
  DiscoveredDevice d;
  d.address = Addr(ip);
  d.addressText = utf16::FromUtf8(ip);
  d.name = name;
  d.lastSeen = seen;
  d.code = code;
  return d;
}

// Renders the sorted copy as name@address so one comparison checks both membership and order.
std::vector<std::string> Order(const DeviceRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& d : registry.CopyDevices()) {
    out.push_back(utf16::ToUtf8(d.name) + "@" + utf16::ToUtf8(d.addressText));
  }
  return out;
}

class Registry : public ::testing::Test {
 protected:
  uint64_t now = 0;
  // The registry reads now through the captured this, so tests move time by plain assignment.
  DeviceRegistry registry{[this] { return now; }};
};

TEST_F(Registry, ExpiresTenSecondsAfterTheLastReply) {
  now = 50'000;
  // Ages of 9'999 and 10'000 ms: an entry is removed once its age reaches 10'000, not before.
  const auto a = Device("10.0.0.1", u"A", 50'000 - 9'999);
  const auto b = Device("10.0.0.2", u"B", 50'000 - 10'000);
  registry.UpdateDiscoveredDevice(&a);
  registry.UpdateDiscoveredDevice(&b);  // b's own pass does not remove it
  EXPECT_EQ(Order(registry), (std::vector<std::string>{"A@10.0.0.1", "B@10.0.0.2"}));
  // This pass drops B; one ms later A's age reaches 10'000 as well.
  registry.UpdateDiscoveredDevice(nullptr);
  EXPECT_EQ(Order(registry), (std::vector<std::string>{"A@10.0.0.1"}));
  now += 1;
  registry.UpdateDiscoveredDevice(nullptr);
  EXPECT_EQ(registry.DeviceCount(), 0u);
}

// Right after boot the clock is small: a device seen a moment ago must stay.
TEST_F(Registry, NoFlickerWhileTheClockIsYoung) {
  // Seen at 400, the entry must survive while now is still below the 10'000 ms window, and goes at
  // 10'400, age 10'000.
  now = 500;
  const auto a = Device("10.0.0.1", u"A", 400);
  registry.UpdateDiscoveredDevice(&a);
  registry.UpdateDiscoveredDevice(nullptr);
  EXPECT_EQ(registry.DeviceCount(), 1u);
  now = 10'399;
  registry.UpdateDiscoveredDevice(nullptr);
  EXPECT_EQ(registry.DeviceCount(), 1u);
  now = 10'400;
  registry.UpdateDiscoveredDevice(nullptr);
  EXPECT_EQ(registry.DeviceCount(), 0u);
}

TEST_F(Registry, AReplyReplacesTheWholeEntryAndResorts) {
  now = 1000;
  auto first = Device("10.0.0.1", u"Alpha", 1000, u"AAAAAA");
  first.raw.fill(7);
  const auto other = Device("10.0.0.2", u"Beta", 1000);
  registry.UpdateDiscoveredDevice(&first);
  registry.UpdateDiscoveredDevice(&other);
  auto renamed = Device("10.0.0.1", u"Zulu", 1000, u"ZZZZZZ");
  // Same IP with a new port: the stored entry is replaced rather than a second one added.
  renamed.address.sin_port = htons(7000);
  registry.UpdateDiscoveredDevice(&renamed);
  EXPECT_EQ(Order(registry), (std::vector<std::string>{"Beta@10.0.0.2", "Zulu@10.0.0.1"}));
  DiscoveredDevice got;
  // Looked up with port 1 and still found, because the key is the IP only.
  ASSERT_TRUE(registry.GetDiscoveredDevice(Addr("10.0.0.1", 1), got));
  EXPECT_EQ(got.code, u"ZZZZZZ");
  // The replacement carried a zero raw field, so the 7s from the first reply are gone.
  EXPECT_EQ(got.raw, (std::array<uint8_t, 17>{}));
  EXPECT_EQ(ntohs(got.address.sin_port), 7000);
  EXPECT_FALSE(registry.GetDiscoveredDevice(Addr("10.0.0.3"), got));
}

// The network window is refreshed on these answers: a panel saying "still here" and a
// quiet period that removes nobody are no change.
TEST_F(Registry, ReportsOnlyChangesAReaderCanSee) {
  now = 1000;
  const auto a = Device("10.0.0.1", u"A", 1000, u"AAAAAA");
  EXPECT_TRUE(registry.UpdateDiscoveredDevice(&a));    // came
  EXPECT_FALSE(registry.UpdateDiscoveredDevice(nullptr));
  auto again = a;
  again.lastSeen = 2000;
  EXPECT_FALSE(registry.UpdateDiscoveredDevice(&again));  // still here
  struct Case {
    const char* what;
    void (*change)(DiscoveredDevice&);
  };
  const Case cases[] = {
      {"name", [](DiscoveredDevice& d) { d.name = u"B"; }},
      {"code", [](DiscoveredDevice& d) { d.code = u"BBBBBB"; }},
      {"raw field", [](DiscoveredDevice& d) { d.raw[3] = 1; }},
      {"port", [](DiscoveredDevice& d) { d.address.sin_port = htons(7000); }},
  };
  // Each field change reports true, and so does changing it back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = again;
    c.change(changed);
    EXPECT_TRUE(registry.UpdateDiscoveredDevice(&changed));
    EXPECT_TRUE(registry.UpdateDiscoveredDevice(&again));
  }
  // An age of exactly kExpiryMs since the 2000 reply removes the entry; the next pass has nothing
  // left to drop.
  now = 2000 + DeviceRegistry::kExpiryMs;
  EXPECT_TRUE(registry.UpdateDiscoveredDevice(nullptr));  // went
  EXPECT_FALSE(registry.UpdateDiscoveredDevice(nullptr));
}

TEST(SortDiscoveredDevices, ByNameThenAddressTextByCodeUnit) {
  std::vector<DiscoveredDevice> list = {
      Device("192.168.1.20", u"Room", 0),  Device("192.168.1.100", u"Room", 0),
      Device("10.0.0.1", u"room", 0),      Device("10.0.0.2", u"Room 2", 0),
      Device("10.0.0.3", u"\u00C9cran", 0), Device("10.0.0.4", u"\U0001F600", 0),
      Device("10.0.0.5", u"\uFF21", 0),    Device("10.0.0.6", u"", 0),
  };
  SortDiscoveredDevices(list);
  std::vector<std::string> got;
  for (const auto& d : list) got.push_back(utf16::ToUtf8(d.addressText));
  // "" < "Room" (.100 before .20: text order) < "Room 2" < "room" < U+00C9 < surrogates
  // (0xD83D) < U+FF21: UTF-16 unit order, which differs from code point order here.
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.6", "192.168.1.100", "192.168.1.20",
                                           "10.0.0.2", "10.0.0.1", "10.0.0.3", "10.0.0.4",
                                           "10.0.0.5"}));
}

TEST(SortDiscoveredDevices, IsStable) {
  std::vector<DiscoveredDevice> list;
  for (int i = 0; i < 40; ++i) {
    auto d = Device("10.0.0.9", i % 2 ? u"B" : u"A", 0);
    d.lastSeen = static_cast<uint64_t>(i);  // marks the original order
    list.push_back(d);
  }
  SortDiscoveredDevices(list);
  // Equal names must keep rising lastSeen, so the sort kept their original order.
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i].name == list[i - 1].name) {
      EXPECT_LT(list[i - 1].lastSeen, list[i].lastSeen);
    }
  }
}

TEST_F(Registry, FindDeviceByCode) {
  const auto a = Device("10.0.0.1", u"B", 0, u"QWERTY");
  const auto b = Device("10.0.0.2", u"A", 0, u"QWERTY");
  registry.UpdateDiscoveredDevice(&a);
  registry.UpdateDiscoveredDevice(&b);
  const sockaddr_in marker = Addr("1.2.3.4", 99);
  struct Case {
    std::u16string code;
    bool found;
    const char* ip;  // nullptr: the output is untouched
  };
  // Codes of 5 and 7 symbols are rejected without touching out; a six-symbol miss zeroes it.
  const Case cases[] = {
      {u"QWERT", false, nullptr},     {u"QWERTYU", false, nullptr},
      {u"QWERTY", true, "10.0.0.2"},  // first in sorted order (name A)
      {u"qwerty", false, "0.0.0.0"},  // case-sensitive; a miss zeroes the output
      {u"ZZZZZZ", false, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    sockaddr_in out = marker;
    EXPECT_EQ(registry.FindDeviceByCode(c.code, out), c.found) << utf16::ToUtf8(c.code);
    const sockaddr_in want = c.ip ? Addr(c.ip) : marker;
    EXPECT_EQ(out.sin_addr.s_addr, want.sin_addr.s_addr) << utf16::ToUtf8(c.code);
    if (!c.ip) {
      EXPECT_EQ(out.sin_port, marker.sin_port);
    }
  }
  // The code a connected panel sends lands in its entry.
  registry.StoreDeviceCode(Addr("10.0.0.1"), u"NEWONE");
  sockaddr_in out{};
  ASSERT_TRUE(registry.FindDeviceByCode(u"NEWONE", out));
  EXPECT_EQ(out.sin_addr.s_addr, Addr("10.0.0.1").sin_addr.s_addr);
}

TEST(DeviceRegistryAuthorisation, Table) {
  struct Case {
    const char* what;
    std::optional<std::u16string> expected;
    bool strict;
    std::optional<std::u16string> remembered;
    bool authorised;
  };
  // With no or an empty expected code anyone is authorised; otherwise a non-empty remembered code
  // is needed, and strict mode also requires it to equal the expected one.
  const Case cases[] = {
      {"no expected code", std::nullopt, true, std::nullopt, true},
      {"empty expected code", u"", true, std::nullopt, true},
      {"nothing remembered", u"ABCDEF", false, std::nullopt, false},
      {"strict, equal", u"ABCDEF", true, u"ABCDEF", true},
      {"strict, different", u"ABCDEF", true, u"ABCDEG", false},
      {"not strict, different", u"ABCDEF", false, u"ABCDEG", true},
      {"not strict, remembered empty", u"ABCDEF", false, u"", false},
  };
  for (const auto& c : cases) {
    DeviceRegistry registry;
    registry.SetExpectedCode(c.expected);
    registry.SetStrict(c.strict);
    // Remembered at port 1, asked at port 2: the match is by IP.
    if (c.remembered) registry.RememberDeviceCode(Addr("10.0.0.1", 1), *c.remembered);
    EXPECT_EQ(registry.IsDeviceAuthorised(Addr("10.0.0.1", 2)), c.authorised) << c.what;
  }
}

TEST(DeviceRegistryCodes, MapsAreKeyedByAddressAndReplace) {
  DeviceRegistry registry;
  registry.RememberDeviceCode(Addr("10.0.0.1"), u"AAAAAA");
  registry.RememberDeviceCode(Addr("10.0.0.1", 7), u"BBBBBB");
  // Demanded codes live in a map separate from remembered ones.
  registry.SetDemandedCode(Addr("10.0.0.2"), u"CCCCCC");
  EXPECT_EQ(registry.RememberedCode(Addr("10.0.0.1")), u"BBBBBB");
  EXPECT_EQ(registry.RememberedCode(Addr("10.0.0.2")), std::nullopt);
  EXPECT_EQ(registry.DemandedCode(Addr("10.0.0.2")), u"CCCCCC");
  EXPECT_EQ(registry.DemandedCode(Addr("10.0.0.1")), std::nullopt);
  registry.ForgetRememberedCode(Addr("10.0.0.1"));
  EXPECT_EQ(registry.RememberedCode(Addr("10.0.0.1")), std::nullopt);
}

// Discovery updates while readers copy, look up and test: the sanitizers and the lock
// keep this clean.
TEST(DeviceRegistryThreads, UpdatesAndReadersMeet) {
  DeviceRegistry registry;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      char ip[32];
      // Addresses cycle through 7 × 13 = 91 combinations, which bounds the final count; every
      // iteration with i % 5 == 0 is an expiry-only pass.
      snprintf(ip, sizeof ip, "10.0.%d.%d", i % 7, i % 13 + 1);
      auto d = Device(ip, i % 2 ? u"x" : u"y", MonotonicMillis(), u"ABCDEF");
      registry.UpdateDiscoveredDevice(i % 5 ? &d : nullptr);
    }
    stop = true;
  });
  // Readers keep going until the writer is done, so they overlap its updates throughout.
  while (!stop) {
    sockaddr_in out{};
    registry.FindDeviceByCode(u"ABCDEF", out);
    (void)registry.CopyDevices();
    (void)registry.IsDeviceAuthorised(Addr("10.0.1.2"));
    registry.StoreDeviceCode(Addr("10.0.1.2"), u"ABCDEF");
  }
  writer.join();
  EXPECT_LE(registry.DeviceCount(), 7u * 13u);
}

}  // namespace
}  // namespace tolvane

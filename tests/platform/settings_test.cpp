#include "platform/sys/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/sys/system_info.h"

namespace tolvane {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Settings, ParseEndpoint) {
  struct Case { const char* text; bool ok; const char* host; uint16_t port; };
  const Case cases[] = {
      {"127.0.0.1:6000", true, "127.0.0.1", 6000},
      {"10.1.2.3:1", true, "10.1.2.3", 1},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"localhost:6666", false, "", 0},
      {"127.0.0.1:66a", false, "", 0},
      {"300.0.0.1:6666", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto ep = ParseEndpoint(c.text);
    EXPECT_EQ(ep.has_value(), c.ok) << c.text;
    if (ep && c.ok) {
      EXPECT_EQ(ep->host, c.host);
      EXPECT_EQ(ep->port, c.port);
    }
  }
}

TEST(Settings, DefaultsAndOverrides) {
  {
    ScopedEnv a("TOLVANE_DONGLE_LINK", nullptr);
    ScopedEnv b("TOLVANE_DISCOVERY_PORT", nullptr);
    ScopedEnv c("TOLVANE_DISCOVERY_BROADCAST", nullptr);
    ScopedEnv d("TOLVANE_PANEL_PORT", nullptr);
    EXPECT_EQ(settings::DongleLink(), (Endpoint{"169.254.205.1", 6666}));
    EXPECT_EQ(settings::DiscoveryPort(), 6666);
    EXPECT_EQ(settings::DiscoveryBroadcast(), "255.255.255.255");
    EXPECT_EQ(settings::PanelPort(), 6666);
  }
  {
    ScopedEnv a("TOLVANE_DONGLE_LINK", "127.0.0.1:7001");
    ScopedEnv b("TOLVANE_DISCOVERY_PORT", "7002");
    ScopedEnv c("TOLVANE_DISCOVERY_BROADCAST", "127.255.255.255");
    ScopedEnv d("TOLVANE_PANEL_PORT", "7003");
    EXPECT_EQ(settings::DongleLink(), (Endpoint{"127.0.0.1", 7001}));
    EXPECT_EQ(settings::DiscoveryPort(), 7002);
    EXPECT_EQ(settings::DiscoveryBroadcast(), "127.255.255.255");
    EXPECT_EQ(settings::PanelPort(), 7003);
  }
  {
    ScopedEnv a("TOLVANE_DONGLE_LINK", "garbage");
    ScopedEnv b("TOLVANE_DISCOVERY_PORT", "0");
    EXPECT_EQ(settings::DongleLink().port, 6666);
    EXPECT_EQ(settings::DiscoveryPort(), 6666);
  }
}

TEST(Settings, VirtualMonitorOutput) {
  {
    ScopedEnv v("TOLVANE_VIRTUAL_MONITOR", nullptr);
    EXPECT_EQ(settings::VirtualMonitorOutput(), "VIRTUAL1");
  }
  {
    ScopedEnv v("TOLVANE_VIRTUAL_MONITOR", "");
    EXPECT_EQ(settings::VirtualMonitorOutput(), "VIRTUAL1");
  }
  ScopedEnv v("TOLVANE_VIRTUAL_MONITOR", "DUMMY1");
  EXPECT_EQ(settings::VirtualMonitorOutput(), "DUMMY1");
}

// The test runner points every default address at loopback; a run that forgot would
// dial the dongle's link-local address.
TEST(Settings, TestRunUsesLoopback) {
  if (std::getenv("TOLVANE_TEST_RUN") == nullptr) GTEST_SKIP() << "not under scripts/test";
  EXPECT_EQ(settings::DongleLink().host.rfind("127.", 0), 0u);
  EXPECT_EQ(settings::DiscoveryBroadcast().rfind("127.", 0), 0u);
}

TEST(SystemInfo, KernelAndOsRelease) {
  struct Case { const char* release; uint32_t a, b, c; };
  const Case cases[] = {{"6.18.2-arch1", 6, 18, 2}, {"5.10", 5, 10, 0}, {"x", 0, 0, 0},
                        {"4.19.0-21-amd64", 4, 19, 0}};
  for (const auto& c : cases) {
    const auto k = ParseKernelRelease(c.release);
    EXPECT_EQ(k.major, c.a) << c.release;
    EXPECT_EQ(k.minor, c.b) << c.release;
    EXPECT_EQ(k.patch, c.c) << c.release;
  }
  EXPECT_EQ(ParsePrettyName("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n"), "Debian GNU/Linux 12");
  EXPECT_EQ(ParsePrettyName("NAME=x\n"), "");
  EXPECT_FALSE(OsProductName().empty());
}

}  // namespace
}  // namespace tolvane

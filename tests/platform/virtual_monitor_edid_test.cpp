// Our virtual monitor's EDID: accepted by edid-decode's conformity check, and told apart
// from other monitors' EDIDs.
#include "platform/x11/virtual_monitor_edid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvane {
namespace {

std::string Output(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(VirtualMonitorEdid, PassesEdidDecodesConformityCheck) {
  if (std::system("command -v edid-decode >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "edid-decode is not installed (scripts/install-deps installs it)";
  }
  const auto edid = VirtualMonitorEdid();
  const std::string path = "/tmp/tolvane-edid-" + std::to_string(getpid()) + ".bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
  }
  int status = -1;
  const std::string report = Output("edid-decode --check " + path + " 2>&1", &status);
  std::remove(path.c_str());
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("EDID conformity: PASS"), std::string::npos) << report;
  EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
  EXPECT_NE(report.find("DTD 1:  1920x1080   60.000000 Hz"), std::string::npos) << report;
  EXPECT_NE(report.find("Display Product Name: 'Tolvane Panel'"), std::string::npos) << report;
}

TEST(VirtualMonitorEdid, OnlyOurBlockWithItsChecksumIsRecognised) {
  const auto ours = VirtualMonitorEdid();
  EXPECT_TRUE(IsVirtualMonitorEdid(ours.data(), ours.size()));
  EXPECT_FALSE(IsVirtualMonitorEdid(ours.data(), ours.size() - 1)) << "short";
  EXPECT_FALSE(IsVirtualMonitorEdid(nullptr, 0));
  auto other = ours;
  other[10] ^= 1;  // another product of the same maker
  other[127] = static_cast<uint8_t>(other[127] - 1);
  EXPECT_FALSE(IsVirtualMonitorEdid(other.data(), other.size()));
  auto damaged = ours;
  damaged[100] ^= 0x20;  // checksum no longer matches
  EXPECT_FALSE(IsVirtualMonitorEdid(damaged.data(), damaged.size()));
}

}  // namespace
}  // namespace tolvane

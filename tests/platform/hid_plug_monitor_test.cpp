#include <gtest/gtest.h>

#include <dirent.h>

#include "platform/hid/hid_plug_monitor.h"

namespace tolvane {
namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// No device can be plugged in here; what can be checked is that watching starts (when
// udev is reachable at all), stops promptly and gives back what it took.
TEST(HidPlugMonitor, StartsAndStopsCleanly) {
  const int before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    HidPlugMonitor monitor([](bool) {});
    if (monitor.Start()) {
      EXPECT_TRUE(monitor.Start());  // a second start is harmless
    }
    monitor.Stop();
    monitor.Stop();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tolvane

// The guard before the password prompt: what it says is missing, and what it remembers.
// The engine host's own tests (app.EngineHostDrivers) count the prompts of whole starts.
#include "services/device_install_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "tests/support/fake_device_system.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/recording_elevated_runner.h"

namespace tolvane {
namespace {

using Step = DeviceInstallGuard::Step;
using test::FakeDeviceSystem;

TEST(DeviceInstallGuard, SaysTruthfullyWhatIsMissing) {
  const std::string release = FakeDeviceSystem::kRelease;
  const struct {
    const char* label;
    DriverKind kind;
    void (*arrange)(FakeDeviceSystem&);
    std::string missing;
  } cases[] = {
      {"camera package", DriverKind::kCamera, [](FakeDeviceSystem&) {},
       "the v4l2loopback module is not installed (Debian: v4l2loopback-dkms)"},
      {"camera build", DriverKind::kCamera,
       [](FakeDeviceSystem& s) { s.DkmsSourceOnly("v4l2loopback"); },
       "the v4l2loopback module is not built for the running kernel " + release +
           ": v4l2loopback-dkms is installed, but DKMS needs the kernel headers (Debian: "
           "linux-headers-" + release + ") to build it"},
      {"camera without control node", DriverKind::kCamera,
       [](FakeDeviceSystem& s) { s.LoadModule("v4l2loopback"); },
       "the loaded v4l2loopback cannot add a device; it was loaded by another program"},
      {"monitor package", DriverKind::kMonitor, [](FakeDeviceSystem&) {},
       "the evdi module is not installed (Debian: evdi-dkms)"},
      {"monitor build", DriverKind::kMonitor, [](FakeDeviceSystem& s) { s.DkmsSourceOnly("evdi"); },
       "the evdi module is not built for the running kernel " + release +
           ": evdi-dkms is installed, but DKMS needs the kernel headers (Debian: linux-headers-" +
           release + ") to build it"},
  };
  for (const auto& c : cases) {
    FakeDeviceSystem system;
    c.arrange(system);
    const DeviceInstallGuard::Plan plan = DeviceInstallGuard(system.Places()).PlanFor(c.kind);
    EXPECT_EQ(plan.step, Step::kNone) << c.label;
    EXPECT_EQ(plan.missing, c.missing) << c.label;
  }
}

// A prompt the program's end dismissed was no answer of the user's: the next start asks.
TEST(DeviceInstallGuard, APromptDismissedByTheProgramsEndIsAskedAgain) {
  FakeDeviceSystem system;
  // A file standing for the installed helper; the recording runner never runs it.
  const std::string helper = system.Places().devDir + "/tolvane-device-helper";
  ASSERT_TRUE(test::WriteExecutable(helper, "#!/bin/sh\n"));
  system.InstallModule("v4l2loopback");
  DeviceInstallGuard guard(system.Places());
  test::RecordingElevatedRunner runner;
  DriverInstaller installer(kCameraHardwareId, runner, helper);

  std::atomic<bool> stop{true};
  runner.Answer({ElevatedOutcome::kRefused, -1});
  guard.Install(installer, DriverKind::kCamera, &stop);
  EXPECT_FALSE(guard.Declined(DriverKind::kCamera));

  stop = false;
  runner.Answer({ElevatedOutcome::kRefused, ElevatedRunner::kPkexecDismissed});
  guard.Install(installer, DriverKind::kCamera, &stop);
  EXPECT_TRUE(guard.Declined(DriverKind::kCamera));
  EXPECT_FALSE(guard.Declined(DriverKind::kMonitor)) << "each device is asked for on its own";
  EXPECT_EQ(runner.Calls().size(), 2u);
  guard.Install(installer, DriverKind::kCamera, &stop);
  EXPECT_EQ(runner.Calls().size(), 2u);
}

// The memory is kept only among the user's private records: a record in a folder others
// may write, or a link in its place, is not believed, so no one else can silence the
// prompt for the user.
TEST(DeviceInstallGuard, OnlyARecordOfTheUsersOwnSilencesThePrompt) {
  FakeDeviceSystem system;
  const DeviceInstallPlaces places = system.Places();
  std::string boot;
  std::getline(std::ifstream(places.bootIdFile), boot);
  ASSERT_TRUE(test::MakeFolders(places.recordFolder));
  const std::string record = places.recordFolder + "/declined-camera";
  DeviceInstallGuard guard(places);

  std::ofstream(record) << boot << "\nrefused 126\n";
  ASSERT_EQ(chmod(places.recordFolder.c_str(), 0700), 0);
  EXPECT_TRUE(guard.Declined(DriverKind::kCamera));

  ASSERT_EQ(chmod(places.recordFolder.c_str(), 0777), 0);
  EXPECT_FALSE(guard.Declined(DriverKind::kCamera)) << "a folder others may write";

  ASSERT_EQ(chmod(places.recordFolder.c_str(), 0700), 0);
  const std::string elsewhere = places.recordFolder + "/elsewhere";
  ASSERT_EQ(rename(record.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), record.c_str()), 0);
  EXPECT_FALSE(guard.Declined(DriverKind::kCamera)) << "a link";
}

}  // namespace
}  // namespace tolvane

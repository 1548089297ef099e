// Driver installation: the argv of each command, removal strictly before installation,
// and outcomes reported as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sys/elevated_runner.h"
#include "platform/sys/wow64.h"
#include "services/driver_install_worker.h"
#include "services/driver_installer.h"
#include "tests/support/blocking_elevated_runner.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/recording_elevated_runner.h"

namespace tolvane {
namespace {

using test::RecordingElevatedRunner;
using Argv = std::vector<std::string>;

const std::string kFolder = "/opt/Vantor \xe6\x8a\x95\xe5\xb1\x8f/";

struct KindCase {
  const char* label;
  DriverKind kind;
  const char* hardware_id;
  const char* inf;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class EachDriver : public testing::TestWithParam<KindCase> {};

TEST_P(EachDriver, RemovesThenInstallsWithExactArguments) {
  const KindCase c = GetParam();
  RecordingElevatedRunner runner;
  DriverInstaller installer(c.hardware_id, runner, kFolder);
  EXPECT_TRUE(installer.Reinstall(c.kind).ok());
  const std::string tool = kFolder + "driver/devcon/x64/devcon.exe";
  EXPECT_EQ(runner.Calls(), (std::vector<Argv>{{tool, "remove", c.hardware_id},
                                               {tool, "install", kFolder + c.inf, c.hardware_id}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachDriver,
    testing::Values(
        KindCase{"Monitor", DriverKind::kMonitor, "Root\\IddMonitor",
                 "driver/package/Monitor/IddMonitor.inf"},
        KindCase{"Audio", DriverKind::kAudio, "*BYOMAudio", "driver/package/Audio/BYOMAudio.inf"},
        KindCase{"Camera", DriverKind::kCamera, "Root\\BYOMCamera",
                 "driver/package/Camera/BYOMCamera.inf"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

TEST(DriverInstaller, SingleOperationsUseTheMatchingPackage) {
  RecordingElevatedRunner runner;
  DriverInstaller installer(kMonitorHardwareId, runner, kFolder);
  installer.InstallMonitorDriver();
  installer.InstallAudioDriver();
  installer.InstallCameraDriver();
  installer.RemoveDevice();
  const auto calls = runner.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0][2], kFolder + kMonitorDriverInf);
  EXPECT_EQ(calls[1][2], kFolder + kAudioDriverInf);
  EXPECT_EQ(calls[2][2], kFolder + kCameraDriverInf);
  EXPECT_EQ(calls[3], (Argv{kFolder + kDeviceConsoleTool, "remove", kMonitorHardwareId}));
}

TEST(DriverInstaller, OutcomesAreReportedNeverTurnedIntoSuccess) {
  struct Case {
    const char* label;
    ElevatedResult remove, install;
    size_t calls;
    ElevatedOutcome outcome;
  };
  const Case cases[] = {
      {"remove refused: no install", {ElevatedOutcome::kRefused, 126}, {}, 1,
       ElevatedOutcome::kRefused},
      {"remove not started: no install", {ElevatedOutcome::kNotStarted, -1}, {}, 1,
       ElevatedOutcome::kNotStarted},
      {"nothing to remove: install goes on", {ElevatedOutcome::kFailed, 1},
       {ElevatedOutcome::kSucceeded, 0}, 2, ElevatedOutcome::kSucceeded},
      {"install refused", {ElevatedOutcome::kSucceeded, 0}, {ElevatedOutcome::kRefused, 127}, 2,
       ElevatedOutcome::kRefused},
      {"install failed", {ElevatedOutcome::kSucceeded, 0}, {ElevatedOutcome::kFailed, 2}, 2,
       ElevatedOutcome::kFailed},
  };
  for (const Case& c : cases) {
    RecordingElevatedRunner runner;
    runner.Answer(c.remove);
    runner.Answer(c.install);
    DriverInstaller installer(kCameraHardwareId, runner, kFolder);
    const ElevatedResult r = installer.Reinstall(DriverKind::kCamera);
    EXPECT_EQ(r.outcome, c.outcome) << c.label;
    EXPECT_EQ(runner.Calls().size(), c.calls) << c.label;
  }
}

TEST(DriverInstaller, OldSystemOrUnknownFolderRunsNothing) {
  RecordingElevatedRunner runner;
  DriverInstaller legacy(kMonitorHardwareId, runner, kFolder, /*legacy_system=*/true);
  EXPECT_FALSE(legacy.Reinstall(DriverKind::kMonitor).ok());
  EXPECT_FALSE(legacy.InstallAudioDriver().ok());
  DriverInstaller nowhere(kMonitorHardwareId, runner, "");
  EXPECT_FALSE(nowhere.Reinstall(DriverKind::kMonitor).ok());
  EXPECT_TRUE(runner.Calls().empty());
}

TEST(DriverInstaller, ProgramFolderIsTheExecutablesFolder) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(self, static_cast<size_t>(n)).rfind(folder, 0), 0u);
}

// Through the real runner: a stand-in pkexec records what it is given and how the runs
// follow each other, in a program folder whose name would trip any shell.
TEST(DriverInstaller, RealRunnerRemovesBeforeInstallingInAnyFolder) {
  struct stat st {};
  if (stat("/", &st) != 0 || st.st_uid != 0 || geteuid() != 0) {
    GTEST_SKIP() << "needs a root-owned file system and root, as the test runner gives";
  }
  test::FakePkexec pkexec;
  ASSERT_TRUE(pkexec.ok());
  const std::string folder = pkexec.folder() + "/Vantor \"1\" $(touch PWNED) 'q' \xe6\x8a\x95/";
  ASSERT_TRUE(test::MakeFolders(folder + "driver/devcon/x64"));
  ASSERT_TRUE(test::WriteExecutable(folder + kDeviceConsoleTool, "#!/bin/sh\n"));

  ElevatedRunner runner(pkexec.path());
  DriverInstaller installer(kMonitorHardwareId, runner, folder);
  pkexec.QueueExitCode(0);
  pkexec.QueueExitCode(0);
  EXPECT_TRUE(installer.Reinstall(DriverKind::kMonitor).ok());
  EXPECT_EQ(pkexec.Calls(),
            (std::vector<Argv>{{folder + kDeviceConsoleTool, "remove", "Root\\IddMonitor"},
                               {folder + kDeviceConsoleTool, "install", folder + kMonitorDriverInf,
                                "Root\\IddMonitor"}}));
  EXPECT_NE(access((pkexec.folder() + "/PWNED").c_str(), F_OK), 0);

  pkexec.QueueExitCode(126);  // the user dismisses the first prompt
  EXPECT_EQ(installer.Reinstall(DriverKind::kMonitor).outcome, ElevatedOutcome::kRefused);
  EXPECT_EQ(pkexec.Calls().size(), 3u) << "no installation after a refused removal";
}

// The program closes while the removal's prompt is up: nothing more is asked after it.
TEST(DriverInstaller, AStopDuringTheRemovalAsksNothingMore) {
  RecordingElevatedRunner runner;
  std::atomic<bool> stop{true};
  DriverInstaller installer(kCameraHardwareId, runner, kFolder);
  installer.Reinstall(DriverKind::kCamera, &stop);
  ASSERT_EQ(runner.Calls().size(), 1u);
  EXPECT_EQ(runner.Calls()[0][1], "remove");
}

// Requests wait their turn on the worker, a kind already waiting is not queued twice, and
// Stop drops what waits and cancels what runs.
TEST(DriverInstallWorker, RunsRequestsInTurnAndStopCancelsTheOneWaitingForTheUser) {
  test::BlockingElevatedRunner runner;
  std::mutex mutex;
  std::vector<DriverKind> ran;
  DriverInstallWorker worker(
      [&](DriverKind kind, const std::atomic<bool>& stop) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ran.push_back(kind);
        }
        DriverInstaller(kMonitorHardwareId, runner, kFolder).Reinstall(kind, &stop);
      },
      [&] { runner.Cancel(); });
  EXPECT_TRUE(worker.Idle());
  worker.Request(DriverKind::kMonitor);
  ASSERT_TRUE(runner.WaitUntilAsking());
  worker.Request(DriverKind::kCamera);
  worker.Request(DriverKind::kCamera);
  runner.Answer();  // the monitor's removal
  ASSERT_TRUE(runner.WaitUntilAsking(2));
  runner.Answer();  // its installation
  ASSERT_TRUE(runner.WaitUntilAsking(3));  // the camera's removal
  worker.Stop();
  EXPECT_TRUE(runner.Cancelled());
  worker.Request(DriverKind::kMonitor);  // after the end: ignored
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(ran, (std::vector<DriverKind>{DriverKind::kMonitor, DriverKind::kCamera}));
  EXPECT_EQ(runner.Calls().size(), 3u);
}

}  // namespace
}  // namespace tolvane

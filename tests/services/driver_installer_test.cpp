// Driver installation: the helper's argv for each device, removal strictly before
// installation, the audio device made without root, and outcomes reported as they are.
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

// A stand-in helper file: the installer only looks that it is there; the recording
// runner never runs it.
class InstalledHelper {
 public:
  InstalledHelper() {
    char tmpl[] = "/tmp/tolvane-helper-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    path_ = dir_ + "/tolvane-device-helper";
    test::WriteExecutable(path_, "#!/bin/sh\nexit 0\n");
  }
  ~InstalledHelper() { test::RemoveTree(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

struct KindCase {
  const char* label;
  DriverKind kind;
  const char* hardware_id;
  const char* device;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class EachRootDevice : public testing::TestWithParam<KindCase> {};

TEST_P(EachRootDevice, RemovesThenInstallsThroughTheHelper) {
  const KindCase c = GetParam();
  InstalledHelper helper;
  RecordingElevatedRunner runner;
  DriverInstaller installer(c.hardware_id, runner, helper.path());
  EXPECT_TRUE(installer.Reinstall(c.kind).ok());
  EXPECT_EQ(runner.Calls(), (std::vector<Argv>{{helper.path(), "remove", c.device},
                                               {helper.path(), "install", c.device}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachRootDevice,
    testing::Values(KindCase{"Monitor", DriverKind::kMonitor, "Root\\IddMonitor", "monitor"},
                    KindCase{"Camera", DriverKind::kCamera, "Root\\BYOMCamera", "camera"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

TEST(DriverInstaller, SingleOperationsNameTheirDevice) {
  InstalledHelper helper;
  RecordingElevatedRunner runner;
  DriverInstaller monitor(kMonitorHardwareId, runner, helper.path());
  monitor.InstallMonitorDriver();
  monitor.InstallCameraDriver();
  monitor.RemoveDevice();
  DriverInstaller camera(kCameraHardwareId, runner, helper.path());
  camera.RemoveDevice();
  EXPECT_EQ(runner.Calls(), (std::vector<Argv>{{helper.path(), "install", "monitor"},
                                               {helper.path(), "install", "camera"},
                                               {helper.path(), "remove", "monitor"},
                                               {helper.path(), "remove", "camera"}}));
}

TEST(DriverInstaller, TheAudioDeviceIsMadeWithoutRoot) {
  InstalledHelper helper;
  RecordingElevatedRunner runner;
  DriverInstaller installer(kAudioHardwareId, runner, helper.path());
  EXPECT_EQ(installer.Reinstall(DriverKind::kAudio).outcome, ElevatedOutcome::kNotStarted)
      << "nothing makes it yet";
  EXPECT_EQ(installer.RemoveDevice().outcome, ElevatedOutcome::kNotStarted);
  EXPECT_TRUE(installer.InstallArgs(DriverKind::kAudio).empty());

  int made = 0;
  installer.SetAudioDeviceMaker([&made] {
    ++made;
    return ElevatedResult{ElevatedOutcome::kSucceeded, 0};
  });
  EXPECT_TRUE(installer.Reinstall(DriverKind::kAudio).ok());
  EXPECT_TRUE(installer.InstallAudioDriver().ok());
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(runner.Calls().empty()) << "no elevation for the audio device";
}

TEST(DriverInstaller, OutcomesAreReportedNeverTurnedIntoSuccess) {
  struct Case {
    const char* label;
    ElevatedResult remove, install;
    size_t calls;
    ElevatedOutcome outcome;
    int status;
  };
  const int not_available = static_cast<int>(HelperExit::kModuleNotAvailable);
  const Case cases[] = {
      {"remove refused: no install", {ElevatedOutcome::kRefused, 126}, {}, 1,
       ElevatedOutcome::kRefused, 126},
      {"remove not started: no install", {ElevatedOutcome::kNotStarted, -1}, {}, 1,
       ElevatedOutcome::kNotStarted, -1},
      {"remove failed: install goes on", {ElevatedOutcome::kFailed, 1},
       {ElevatedOutcome::kSucceeded, 0}, 2, ElevatedOutcome::kSucceeded, 0},
      {"install refused", {ElevatedOutcome::kSucceeded, 0}, {ElevatedOutcome::kRefused, 127}, 2,
       ElevatedOutcome::kRefused, 127},
      {"module not available", {ElevatedOutcome::kSucceeded, 0},
       {ElevatedOutcome::kFailed, not_available}, 2, ElevatedOutcome::kFailed, not_available},
  };
  InstalledHelper helper;
  for (const Case& c : cases) {
    RecordingElevatedRunner runner;
    runner.Answer(c.remove);
    runner.Answer(c.install);
    DriverInstaller installer(kCameraHardwareId, runner, helper.path());
    const ElevatedResult r = installer.Reinstall(DriverKind::kCamera);
    EXPECT_EQ(r.outcome, c.outcome) << c.label;
    EXPECT_EQ(r.exit_status, c.status) << c.label;
    EXPECT_EQ(runner.Calls().size(), c.calls) << c.label;
    EXPECT_EQ(ModuleNotAvailable(r), c.status == not_available) << c.label;
  }
}

// Running from a build tree: the helper is not where the package puts it.
TEST(DriverInstaller, OldSystemOrNoInstalledHelperRunsNothing) {
  InstalledHelper helper;
  RecordingElevatedRunner runner;
  DriverInstaller legacy(kMonitorHardwareId, runner, helper.path(), /*legacy_system=*/true);
  EXPECT_FALSE(legacy.Reinstall(DriverKind::kMonitor).ok());
  EXPECT_FALSE(legacy.InstallCameraDriver().ok());
  DriverInstaller missing(kMonitorHardwareId, runner, helper.path() + ".missing");
  EXPECT_EQ(missing.Reinstall(DriverKind::kMonitor).outcome, ElevatedOutcome::kNotStarted);
  EXPECT_EQ(missing.InstallCameraDriver().outcome, ElevatedOutcome::kNotStarted);
  EXPECT_TRUE(runner.Calls().empty());
}

TEST(DriverInstaller, TheHelperLivesUnderLibexec) {
  const std::string path = DeviceHelperPath();
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("/libexec/tolvane/tolvane-device-helper"), std::string::npos) << path;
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
// follow each other, for a helper in a folder whose name would trip any shell; a helper
// that others may change is never elevated.
TEST(DriverInstaller, RealRunnerRemovesBeforeInstallingAndOnlyARootOwnedHelper) {
  struct stat st {};
  if (stat("/", &st) != 0 || st.st_uid != 0 || geteuid() != 0) {
    GTEST_SKIP() << "needs a root-owned file system and root, as the test runner gives";
  }
  test::FakePkexec pkexec;
  ASSERT_TRUE(pkexec.ok());
  const std::string folder = pkexec.folder() + "/Vantor \"1\" $(touch PWNED) 'q' \xe6\x8a\x95/";
  ASSERT_TRUE(test::MakeFolders(folder));
  const std::string helper = folder + "tolvane-device-helper";
  ASSERT_TRUE(test::WriteExecutable(helper, "#!/bin/sh\n"));

  ElevatedRunner runner(pkexec.path());
  DriverInstaller installer(kMonitorHardwareId, runner, helper);
  pkexec.QueueExitCode(0);
  pkexec.QueueExitCode(0);
  EXPECT_TRUE(installer.Reinstall(DriverKind::kMonitor).ok());
  EXPECT_EQ(pkexec.Calls(), (std::vector<Argv>{{helper, "remove", "monitor"},
                                               {helper, "install", "monitor"}}));
  EXPECT_NE(access((pkexec.folder() + "/PWNED").c_str(), F_OK), 0);

  pkexec.QueueExitCode(126);  // the user dismisses the first prompt
  EXPECT_EQ(installer.Reinstall(DriverKind::kMonitor).outcome, ElevatedOutcome::kRefused);
  EXPECT_EQ(pkexec.Calls().size(), 3u) << "no installation after a refused removal";

  ASSERT_EQ(chmod(helper.c_str(), 0757), 0);  // anyone may now rewrite it
  EXPECT_EQ(installer.Reinstall(DriverKind::kMonitor).outcome, ElevatedOutcome::kNotStarted);
  EXPECT_EQ(pkexec.Calls().size(), 3u);
}

// The program closes while the removal's prompt is up: nothing more is asked after it.
TEST(DriverInstaller, AStopDuringTheRemovalAsksNothingMore) {
  InstalledHelper helper;
  RecordingElevatedRunner runner;
  std::atomic<bool> stop{true};
  DriverInstaller installer(kCameraHardwareId, runner, helper.path());
  installer.Reinstall(DriverKind::kCamera, &stop);
  ASSERT_EQ(runner.Calls().size(), 1u);
  EXPECT_EQ(runner.Calls()[0][1], "remove");
}

// Requests wait their turn on the worker, a kind already waiting is not queued twice, and
// Stop drops what waits and cancels what runs.
TEST(DriverInstallWorker, RunsRequestsInTurnAndStopCancelsTheOneWaitingForTheUser) {
  InstalledHelper helper;
  test::BlockingElevatedRunner runner;
  std::mutex mutex;
  std::vector<DriverKind> ran;
  DriverInstallWorker worker(
      [&](DriverKind kind, const std::atomic<bool>& stop) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ran.push_back(kind);
        }
        DriverInstaller(kMonitorHardwareId, runner, helper.path()).Reinstall(kind, &stop);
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

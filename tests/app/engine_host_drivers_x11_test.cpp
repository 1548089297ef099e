// The engine host's callers of the driver installer reach the root helper in their order,
// and only where the helper can succeed: the BYOM set-up finding no BYOM camera, and the
// dongle's monitor request, ask for root only when the device's module exists for the
// running kernel and the device is missing, and never again in the login session once the
// user refused or the helper failed. The audio device needs no elevation. The system's
// modules and devices are a fake tree; the elevation is the real runner with a stand-in
// pkexec that counts its calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine_host.h"
#include "services/driver_installer.h"
#include "tests/support/fake_device_system.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;
using test::FakeDeviceSystem;

bool RunAsRoot() {
  struct stat st {};
  return stat("/", &st) == 0 && st.st_uid == 0 && geteuid() == 0;
}

class EngineHostDrivers : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-libexec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    helper_ = dir_ + "/tolvane-device-helper";
    ASSERT_TRUE(test::WriteExecutable(helper_, "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(system_.ok());
  }
  void TearDown() override { test::RemoveTree(dir_); }

  EngineHost::Options Options(std::shared_ptr<ElevatedRunner> runner) {
    EngineHost::Options o;
    o.displayConfig = std::make_shared<test::FakeDisplayConfig>(std::vector<test::FakeDisplayConfig::Output>{
        test::FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true)});
    o.makeInjector = [](InjectionGeometrySource* geometry) {
      return std::make_unique<InputInjector>(std::make_unique<test::RecordingTouchInjector>(),
                                             std::make_unique<test::RecordingMouseKeyInput>(),
                                             geometry);
    };
    o.elevation = std::move(runner);
    o.deviceHelperPath = helper_;
    o.devicePlaces = system_.Places();
    return o;
  }

  std::string dir_, helper_;
  FakeDeviceSystem system_;
  std::shared_ptr<test::RecordingElevatedRunner> runner_ =
      std::make_shared<test::RecordingElevatedRunner>();
};

// Our camera is listed but has no node: it is removed, then installed again.
TEST_F(EngineHostDrivers, TheByomSetUpRemovesThenInstallsTheCameraThroughTheHelper) {
  system_.InstallModule("v4l2loopback");
  system_.LoadModule("v4l2loopback");
  system_.AddOurCamera(/*withNode=*/false);
  EngineHost host(Options(runner_));
  host.StartByomSetup();
  ASSERT_TRUE(host.WaitForDeviceSetup(60s));
  host.CloseByomSetup();
  EXPECT_EQ(runner_->Calls(), (std::vector<Argv>{{helper_, "remove", "camera"},
                                                 {helper_, "install", "camera"}}));
}

TEST_F(EngineHostDrivers, EachReinstallGoesThroughTheHelperExceptTheAudioDevice) {
  system_.InstallModule("evdi");
  system_.InstallModule("v4l2loopback");
  system_.LoadModule("v4l2loopback");
  system_.AddOurCamera(/*withNode=*/false);
  EngineHost host(Options(runner_));
  host.ReinstallDriver(DriverKind::kMonitor);
  host.ReinstallDriver(DriverKind::kAudio);
  host.ReinstallDriver(DriverKind::kCamera);
  // Root installs run on the host's install worker, one at a time, in the order asked;
  // evdi is not loaded, so there is no monitor of ours to remove first.
  ASSERT_TRUE(host.WaitForDeviceSetup(60s));
  EXPECT_EQ(runner_->Calls(), (std::vector<Argv>{{helper_, "install", "monitor"},
                                                 {helper_, "remove", "camera"},
                                                 {helper_, "install", "camera"}}));
}

// Each system state, through the program's own start: the BYOM set-up for the camera, the
// dongle's request for the monitor. The stand-in pkexec counts what would have been
// password prompts.
TEST_F(EngineHostDrivers, RootIsAskedForOnlyWhereTheHelperCanSucceed) {
  if (!RunAsRoot()) GTEST_SKIP() << "needs a root-owned file system and root, as the test runner gives";
  struct Case {
    const char* label;
    DriverKind kind;
    std::function<void(FakeDeviceSystem&)> arrange;
    std::vector<Argv> calls;  // after the helper's path
  };
  const Case cases[] = {
      {"camera: no v4l2loopback package", DriverKind::kCamera, [](FakeDeviceSystem&) {}, {}},
      {"camera: the package, no build for this kernel", DriverKind::kCamera,
       [](FakeDeviceSystem& s) { s.DkmsSourceOnly("v4l2loopback"); }, {}},
      {"camera: loaded by another program, no control node (0.12.7)", DriverKind::kCamera,
       [](FakeDeviceSystem& s) {
         s.InstallModule("v4l2loopback");
         s.LoadModule("v4l2loopback");
       },
       {}},
      {"camera: the module is there, the device is not", DriverKind::kCamera,
       [](FakeDeviceSystem& s) { s.InstallModule("v4l2loopback"); }, {{"install", "camera"}}},
      {"camera: loaded with a control node (0.13 on)", DriverKind::kCamera,
       [](FakeDeviceSystem& s) {
         s.InstallModule("v4l2loopback");
         s.LoadModule("v4l2loopback");
         s.AddLoopbackControl();
       },
       {{"install", "camera"}}},
      {"camera: ours is there", DriverKind::kCamera,
       [](FakeDeviceSystem& s) {
         s.InstallModule("v4l2loopback");
         s.LoadModule("v4l2loopback");
         s.AddOurCamera(/*withNode=*/true);
       },
       {}},
      {"monitor: no evdi package", DriverKind::kMonitor, [](FakeDeviceSystem&) {}, {}},
      {"monitor: the package, no build for this kernel", DriverKind::kMonitor,
       [](FakeDeviceSystem& s) { s.DkmsSourceOnly("evdi"); }, {}},
      {"monitor: the module is there, not loaded", DriverKind::kMonitor,
       [](FakeDeviceSystem& s) { s.InstallModule("evdi"); }, {{"install", "monitor"}}},
      {"monitor: loaded with a device", DriverKind::kMonitor,
       [](FakeDeviceSystem& s) {
         s.InstallModule("evdi");
         s.LoadModule("evdi");
         s.SetEvdiDevices(1);
       },
       {}},
      {"monitor: loaded without a device", DriverKind::kMonitor,
       [](FakeDeviceSystem& s) {
         s.LoadModule("evdi");
         s.SetEvdiDevices(0);
       },
       {{"install", "monitor"}}},
  };
  for (const Case& c : cases) {
    FakeDeviceSystem system;
    c.arrange(system);
    test::FakePkexec pkexec;
    ASSERT_TRUE(pkexec.ok());
    EngineHost::Options options = Options(std::make_shared<ElevatedRunner>(pkexec.path()));
    options.devicePlaces = system.Places();
    {
      EngineHost host(options);
      if (c.kind == DriverKind::kCamera) {
        host.StartByomSetup();
      } else {
        host.ReinstallDriver(DriverKind::kMonitor);  // what the dongle's status handler asks
      }
      ASSERT_TRUE(host.WaitForDeviceSetup(60s)) << c.label;
    }
    std::vector<Argv> want;
    for (Argv call : c.calls) {
      call.insert(call.begin(), helper_);
      want.push_back(call);
    }
    EXPECT_EQ(pkexec.Calls(), want) << c.label;
  }
}

// A dismissed prompt, a refusal and a failed helper are each remembered for the login
// session: the next start asks nothing for that device; a new boot asks again.
TEST_F(EngineHostDrivers, ARefusedOrFailedRequestIsNotAskedAgainInTheSession) {
  if (!RunAsRoot()) GTEST_SKIP() << "needs a root-owned file system and root, as the test runner gives";
  const struct {
    const char* label;
    int exitCode;
  } cases[] = {{"dismissed", ElevatedRunner::kPkexecDismissed},
               {"not authorized", ElevatedRunner::kPkexecNotAuthorized},
               {"the helper failed", static_cast<int>(HelperExit::kFailed)}};
  for (const auto& c : cases) {
    FakeDeviceSystem system;
    system.InstallModule("v4l2loopback");
    test::FakePkexec pkexec;
    ASSERT_TRUE(pkexec.ok());
    // Each start is a new process: a runner of its own (the end of a run cancels its runner).
    const auto start = [&] {
      EngineHost::Options options = Options(std::make_shared<ElevatedRunner>(pkexec.path()));
      options.devicePlaces = system.Places();
      EngineHost host(options);
      host.StartByomSetup();
      return host.WaitForDeviceSetup(60s);
    };
    pkexec.QueueExitCode(c.exitCode);
    ASSERT_TRUE(start()) << c.label;
    EXPECT_EQ(pkexec.Calls().size(), 1u) << c.label;
    ASSERT_TRUE(start()) << c.label;
    EXPECT_EQ(pkexec.Calls().size(), 1u) << c.label << ": asked again in the same session";
    system.Reboot();
    ASSERT_TRUE(start()) << c.label;
    EXPECT_EQ(pkexec.Calls().size(), 2u) << c.label << ": not asked after a new boot";
  }
}

}  // namespace
}  // namespace tolvane

// The engine host's callers of the driver installer reach the root helper in their order:
// the BYOM set-up finding no BYOM camera removes, then installs it, through the helper
// the package installs; the audio device needs no elevation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host.h"
#include "services/driver_installer.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/recording_elevated_runner.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using Argv = std::vector<std::string>;

class EngineHostDrivers : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-libexec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    helper_ = dir_ + "/tolvane-device-helper";
    ASSERT_TRUE(test::WriteExecutable(helper_, "#!/bin/sh\nexit 0\n"));
  }
  void TearDown() override { test::RemoveTree(dir_); }

  EngineHost::Options Options() {
    EngineHost::Options o;
    o.displayConfig = std::make_shared<test::FakeDisplayConfig>(std::vector<test::FakeDisplayConfig::Output>{
        test::FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true)});
    o.makeInjector = [](InjectionGeometrySource* geometry) {
      return std::make_unique<InputInjector>(std::make_unique<test::RecordingTouchInjector>(),
                                             std::make_unique<test::RecordingMouseKeyInput>(),
                                             geometry);
    };
    o.elevation = runner_;
    o.deviceHelperPath = helper_;
    return o;
  }

  bool WaitForCalls(size_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runner_->Calls().size() < n) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string dir_, helper_;
  std::shared_ptr<test::RecordingElevatedRunner> runner_ =
      std::make_shared<test::RecordingElevatedRunner>();
};

// No loopback device labelled "BYOM-Camera" exists on these machines, and the sound tests'
// server is out of reach, so the set-up's camera probe finds the camera missing.
TEST_F(EngineHostDrivers, TheByomSetUpRemovesThenInstallsTheCameraThroughTheHelper) {
  EngineHost host(Options());
  host.StartByomSetup();
  ASSERT_TRUE(WaitForCalls(2));
  host.CloseByomSetup();
  EXPECT_EQ(runner_->Calls(), (std::vector<Argv>{{helper_, "remove", "camera"},
                                                 {helper_, "install", "camera"}}));
}

TEST_F(EngineHostDrivers, EachReinstallGoesThroughTheHelperExceptTheAudioDevice) {
  EngineHost host(Options());
  host.ReinstallDriver(DriverKind::kMonitor);
  host.ReinstallDriver(DriverKind::kAudio);
  host.ReinstallDriver(DriverKind::kCamera);
  // Root installs run on the host's install worker, one at a time, in the order asked.
  ASSERT_TRUE(WaitForCalls(4));
  EXPECT_EQ(runner_->Calls(), (std::vector<Argv>{{helper_, "remove", "monitor"},
                                                 {helper_, "install", "monitor"},
                                                 {helper_, "remove", "camera"},
                                                 {helper_, "install", "camera"}}));
}

}  // namespace
}  // namespace tolvane

// A display change reaches every part of the engine host that depends on the layout:
// the touch device's desktop, and in dongle-dp mode the touch mapping.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/engine_host.h"
#include "tests/support/fake_display_config.h"
#include "tests/support/recording_input.h"

namespace tolvane {
namespace {

using test::FakeDisplayConfig;

TEST(EngineHostDisplays, ADisplayChangeResizesTheTouchDesktopAndTheDpMapping) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true),
      FakeDisplayConfig::Off("VIRTUAL1", 1920, 1080, true)});
  config->screen_width = 1920;
  config->screen_height = 1080;
  test::RecordingTouchInjector* touch = nullptr;
  EngineHost::Options options;
  options.displayConfig = config;
  options.makeInjector = [&touch](InjectionGeometrySource* geometry) {
    auto device = std::make_unique<test::RecordingTouchInjector>();
    touch = device.get();
    return std::make_unique<InputInjector>(std::move(device),
                                           std::make_unique<test::RecordingMouseKeyInput>(), geometry);
  };
  EngineHost host(options);
  ASSERT_NE(touch, nullptr);
  host.session().SetInitialTransportMode(TRANSPORT_DONGLE);
  host.session().OnDongleStatusDp(1);

  WindowEngine& engine = host;
  EXPECT_FALSE(engine.IsDesktopExtended());
  ASSERT_TRUE(engine.EnableVirtualMonitor(true));
  config->screen_width = 3840;
  engine.OnDisplayChange();
  ASSERT_FALSE(touch->desktop_sizes.empty());
  EXPECT_EQ(touch->desktop_sizes.back(), std::make_pair(3840, 1080));
  EXPECT_TRUE(engine.IsDesktopExtended());
  EXPECT_EQ(host.session().panelMapping.load(), 1);

  ASSERT_TRUE(engine.EnableVirtualMonitor(false));
  config->screen_width = 1920;
  engine.OnDisplayChange();
  EXPECT_EQ(touch->desktop_sizes.back(), std::make_pair(1920, 1080));
  EXPECT_EQ(host.session().panelMapping.load(), 0);
}

// The host's display manager serves the engine while the host lives; once it goes, the
// engine asks the server again instead of a manager that is gone.
TEST(EngineHostDisplays, TheHostsDisplaysGoWithTheHost) {
  auto config = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true),
      FakeDisplayConfig::Lit("VIRTUAL1", 2, {1920, 0, 1280, 720}, false)});
  Rect r;
  {
    EngineHost::Options options;
    options.displayConfig = config;
    EngineHost host(options);
    ASSERT_TRUE(Displays().VirtualMonitorRect(&r));
    EXPECT_EQ(r, (Rect{1920, 0, 1280, 720}));
  }
  EXPECT_FALSE(Displays().VirtualMonitorRect(&r)) << "the test server has no virtual output";
}

}  // namespace
}  // namespace tolvane

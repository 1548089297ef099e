// DisplayManager against real X servers: a private Xorg with the dummy driver, where a
// second output can really be lit, and the shared test Xvfb, which has one output.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/displays/display_manager.h"
#include "engine/base/engine_states.h"
#include "platform/x11/xrandr_display_config.h"
#include "tests/support/dummy_xorg.h"

namespace tolvane {
namespace {

// Gives `output` a 1280x720 mode of its own, as `xrandr --newmode/--addmode` would.
bool AddMode(Display* d, const char* output, const char* mode_name) {
  // Finds the output by name and gives it a 1280x720 mode. The timings give 74250000 / (1650 *
  // 750) = 60 Hz. It returns false if the output is not found or the server returns mode id 0.
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (res == nullptr) return false;
  RROutput target = 0;
  // Stops at the first output with the name, and frees each output info as it goes.
  for (int i = 0; i < res->noutput && target == 0; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
    if (info != nullptr && std::string(info->name) == output) target = res->outputs[i];
    if (info != nullptr) XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  if (target == 0) return false;
  XRRModeInfo mode{};
  mode.width = 1280;
  mode.height = 720;
  mode.dotClock = 74250000;
  mode.hSyncStart = 1390, mode.hSyncEnd = 1430, mode.hTotal = 1650;
  mode.vSyncStart = 725, mode.vSyncEnd = 730, mode.vTotal = 750;
  mode.name = const_cast<char*>(mode_name);
  mode.nameLength = static_cast<unsigned>(std::string(mode_name).size());
  mode.modeFlags = RR_HSyncPositive | RR_VSyncPositive;
  const RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, target, id);
  // XSync makes the server apply the mode before the manager's own connection reads the outputs.
  XSync(d, False);
  return id != 0;
}

class DummyXorgDisplays : public testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, where Xorg with the dummy driver cannot start. The server
    // log is shown.
    if (!xorg_.Start()) GTEST_SKIP() << "Xorg with the dummy driver cannot run here\n" << xorg_.Log();
    d_ = XOpenDisplay(xorg_.display().c_str());
    ASSERT_NE(d_, nullptr);
    // Without a mode of its own, DUMMY1 could not be lit; DUMMY5 below shows this.
    ASSERT_TRUE(AddMode(d_, "DUMMY1", "1280x720v"));
    // The manager talks to the same server over its own connection, not through d_.
    dm_ = std::make_unique<DisplayManager>(
        std::make_shared<XRandrDisplayConfig>(xorg_.display()), "DUMMY1");
  }
  void TearDown() override {
    // The manager goes before this connection closes. xorg_, the last member, outlives both.
    dm_.reset();
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  // The root window spans all lit outputs: 1920 alone, 3200 with the 1280-wide monitor beside it.
  int RootWidth() {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, DefaultRootWindow(d_), &a);
    return a.width;
  }

  test::DummyXorg xorg_;
  Display* d_ = nullptr;
  std::unique_ptr<DisplayManager> dm_;
};

TEST_F(DummyXorgDisplays, EnableGivesASecondMonitorWhoseRegionCanBeRead) {
  ASSERT_TRUE(dm_->FindVirtualMonitorDevice());
  EXPECT_FALSE(dm_->FindVirtualMonitor());
  // EnumDxgiOutputs counts lit outputs here: 1 before enabling, 2 after and 1 again after
  // switching off.
  EXPECT_EQ(dm_->EnumDxgiOutputs(), 1);
  EXPECT_FALSE(dm_->IsDesktopExtended());

  ASSERT_TRUE(dm_->EnableVirtualMonitor(true));
  EXPECT_EQ(dm_->EnumDxgiOutputs(), 2);
  ASSERT_TRUE(dm_->FindVirtualMonitor());
  EXPECT_EQ(dm_->monitorWidth(), 1280);
  EXPECT_EQ(dm_->monitorHeight(), 720);
  EXPECT_TRUE(dm_->IsDesktopExtended());
  EXPECT_EQ(RootWidth(), 3200);
  Rect r;
  ASSERT_TRUE(dm_->VirtualMonitorRect(&r));
  EXPECT_EQ(r, (Rect{1920, 0, 1280, 720}));
  ASSERT_TRUE(dm_->PrimaryMonitorRect(&r));
  EXPECT_EQ(r, (Rect{0, 0, 1920, 1080}));

  // Paint the new monitor's area and read it back from the root window.
  XSetWindowAttributes attrs{};
  // override_redirect keeps the window exactly at 1920,0 and unmanaged. The pixel is read back
  // masked to 24 bits, so only the colour is compared.
  attrs.override_redirect = True;
  attrs.background_pixel = 0x00FF8000;
  const Window w = XCreateWindow(d_, DefaultRootWindow(d_), 1920, 0, 1280, 720, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                 &attrs);
  XMapWindow(d_, w);
  XSync(d_, False);
  XImage* img = XGetImage(d_, DefaultRootWindow(d_), 1920, 0, 1280, 720, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(XGetPixel(img, 640, 360) & 0xFFFFFF, 0xFF8000u);
  XDestroyImage(img);
  XDestroyWindow(d_, w);

  ASSERT_TRUE(dm_->EnableVirtualMonitor(false));
  EXPECT_EQ(dm_->EnumDxgiOutputs(), 1);
  EXPECT_FALSE(dm_->FindVirtualMonitor());
  EXPECT_EQ(dm_->monitorWidth(), 1280) << "the size keeps its last value";
  EXPECT_FALSE(dm_->VirtualMonitorRect(&r));
  EXPECT_EQ(RootWidth(), 1920);
}

TEST_F(DummyXorgDisplays, WaitEndsOnceTheSecondOutputIsLit) {
  Engine().secondOutputState = 0;
  // The second output is lit before the wait, so the first read already sees two and no sleep
  // happens.
  ASSERT_TRUE(dm_->EnableVirtualMonitor(true));
  int polls = 0;
  dm_->SetSleepForTesting([&](std::chrono::milliseconds) {
    ++polls;
    return true;
  });
  dm_->WaitForSecondOutputThread();
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(Engine().secondOutputState, kSecondOutputDone);
}

// A physical screen mirroring the primary is the user's: extending leaves it alone. The
// virtual output mirroring the primary is ours: it is moved beside, and switching the
// monitor off gives the user the screen they had.
TEST_F(DummyXorgDisplays, ExtendMovesOnlyTheVirtualOutputAndOffRestoresTheScreen) {
  // DUMMY2, which is not the configured virtual name, mirrors the primary's corner. ExtendDesktop
  // must refuse and leave it at 0,0.
  ASSERT_TRUE(AddMode(d_, "DUMMY2", "1280x720m"));
  XRandrDisplayConfig config(xorg_.display());
  ASSERT_TRUE(config.EnableOutput("DUMMY2", 0, 0));  // a mirror of the primary's corner
  ASSERT_FALSE(dm_->IsDesktopExtended());
  EXPECT_FALSE(dm_->ExtendDesktop());
  EXPECT_FALSE(dm_->IsDesktopExtended());
  std::vector<OutputState> outputs;
  ASSERT_TRUE(config.ReadOutputs(&outputs));
  for (const OutputState& o : outputs) {
    if (o.name == "DUMMY2") {
      EXPECT_EQ(o.geometry, (Rect{0, 0, 1280, 720})) << "the user's mirror moved";
    }
  }
  ASSERT_TRUE(config.DisableOutput("DUMMY2"));
  ASSERT_EQ(RootWidth(), 1920);

  // DUMMY1, the virtual output, is lit mirroring at 0,0. ExtendDesktop moves it beside to x 1920,
  // and switching it off brings the root back to 1920.
  ASSERT_TRUE(config.EnableOutput("DUMMY1", 0, 0));
  ASSERT_TRUE(dm_->ExtendDesktop());
  EXPECT_TRUE(dm_->IsDesktopExtended());
  Rect r;
  ASSERT_TRUE(dm_->VirtualMonitorRect(&r));
  EXPECT_EQ(r, (Rect{1920, 0, 1280, 720}));
  ASSERT_TRUE(dm_->EnableVirtualMonitor(false));
  EXPECT_EQ(dm_->EnumDxgiOutputs(), 1);
  EXPECT_EQ(RootWidth(), 1920);
}

TEST_F(DummyXorgDisplays, AnOutputWithoutModesCannotBeLit) {
  // DUMMY5 got no mode from AddMode, so the device is found but cannot be lit. The output count
  // stays at 1.
  DisplayManager dm(std::make_shared<XRandrDisplayConfig>(xorg_.display()), "DUMMY5");
  ASSERT_TRUE(dm.FindVirtualMonitorDevice());
  EXPECT_FALSE(dm.EnableVirtualMonitor(true));
  EXPECT_EQ(dm.EnumDxgiOutputs(), 1);
}

// The shared test server: one output, "screen", no virtual monitor.
TEST(XvfbDisplays, OneOutputAndNoVirtualMonitor) {
  // Skipped unless DISPLAY names the shared test server.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
  DisplayManager dm(std::make_shared<XRandrDisplayConfig>(), "DUMMY1");
  dm.EnumDisplays();
  ASSERT_EQ(dm.devices().size(), 1u);
  EXPECT_EQ(dm.devices()[0].name, "screen");
  EXPECT_FALSE(dm.FindVirtualMonitor());
  EXPECT_FALSE(dm.FindVirtualMonitorDevice());
  EXPECT_FALSE(dm.EnableVirtualMonitor(true)) << "no such output: the switch must fail";
  EXPECT_FALSE(dm.IsDesktopExtended());
  EXPECT_GE(dm.EnumDxgiOutputs(), 1);
  Rect r;
  ASSERT_TRUE(dm.PrimaryMonitorRect(&r));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_GT(r.width, 0);
}

TEST(XvfbDisplays, UnreachableServerAnswersNothing) {
  // No server is expected at :4094, so every query should fail without a connection.
  DisplayManager dm(std::make_shared<XRandrDisplayConfig>(":4094"), "DUMMY1");
  EXPECT_FALSE(dm.FindVirtualMonitor());
  EXPECT_EQ(dm.EnumDxgiOutputs(), 0);
  EXPECT_FALSE(dm.EnableVirtualMonitor(true));
}

}  // namespace
}  // namespace tolvane

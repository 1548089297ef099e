// The "Monitor" choice (the extended desktop) in the network window over the program's
// engine host, with the scripted panel over loopback: the window's set-up starts the wait
// for the second output, so a cast of the monitor begins; without a monitor it ends and the
// window says why and chooses Desktop; during a window cast the choice moves the cast
// onto the monitor. The user's own screens are left as they were.
//
// The monitor layout is the one stand-in: the test server has a single output, so the
// display configuration describes outputs over its wide screen; what is cast is the
// server's own picture of that area.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/fake_display_config.h"
#include "ui/basic_form.h"
#include "ui/dui_soft_form.h"
#include "ui/window_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::FakeDisplayConfig;

constexpr Rect kPrimary{0, 0, 1920, 1080};

std::pair<int, int> FormatSize(const test::PeerMessage& format) {
  wire::Reader r(format.payload.data(), format.payload.size());
  const int w = static_cast<int>(r.Be32());
  const int h = static_cast<int>(r.Be32());
  return r.ok() ? std::make_pair(w, h) : std::make_pair(0, 0);
}

class ExtendedMonitor : public test::KitX11Test {
 protected:
  void SetUp() override {
    KitX11Test::SetUp();
    if (IsSkipped()) return;
    if (DisplayWidth(d_, 0) < 3200) GTEST_SKIP() << "the test screen is too narrow";
    // The window switches the default speaker; the sound tests' server is not ours.
    if (const char* pulse = std::getenv("PULSE_SERVER")) saved_pulse_ = pulse;
    setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-no-sound-server", 1);
    // As the program starts: no window has made sure of the monitor, no wait has ended.
    virtualMonitorEnsured = 0;
    Engine().secondOutputState = 0;
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
  }
  void TearDown() override {
    if (saved_pulse_.empty()) {
      unsetenv("PULSE_SERVER");
    } else {
      setenv("PULSE_SERVER", saved_pulse_.c_str(), 1);
    }
    unsetenv("TOLVANE_PANEL_PORT");
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
    KitX11Test::TearDown();
  }

  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  // Over config_, or without one over the test server's own outputs.
  std::unique_ptr<EngineHost> MakeEngineHost() {
    EngineHost::Options options;
    if (config_ != nullptr) {
      config_->screen_width = kPrimary.width;
      config_->screen_height = kPrimary.height;
      options.displayConfig = config_;
    }
    return std::make_unique<EngineHost>(options);
  }

  // Driver thread: the network window over `engine`, connected to the scripted panel, on
  // its share-content page.
  void ShowConnectedOnSharePage(WindowEngine* engine) {
    ASSERT_TRUE(peer_.Listen());
    setenv("TOLVANE_PANEL_PORT", std::to_string(peer_.port()).c_str(), 1);
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
    OnUi([&] {
      form_ = new DuiSoftForm(engine, "Vantor");
      id_ = form_->Create(0, "Vantor");
      ASSERT_NE(id_, 0u);
      engine->SetMainWindow(std::make_shared<KitWindowNotifier>(id_));
      KitCenterWindow(id_);
      KitShowWindow(id_, true, true);
    });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    ASSERT_TRUE(engine->ConnectToAddress("127.0.0.1"));
    ASSERT_TRUE(peer_.Accept(5s));
    ASSERT_TRUE(peer_.WaitFor(MSG_HOST_HELLO, 5s));
    ASSERT_TRUE(WaitUntil([&] { return engine->PanelConnected(); }));
    // Where the device page's share-options button leads (the network window's own flow).
    OnUi([&] {
      KitShowControl(Find("mainPage"), false);
      KitShowControl(Find("secondPage"), true);
      form_->OnShareOptionsClicked(KitEventArgs{});
    });
    ASSERT_TRUE(WaitMapped([&] { return Find("share_content_extend"); }));
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }

  // With the pointer, in the screen's pixels.
  void ClickControl(const char* name) {
    test::ScreenRect r = RectOf([&] { return Find(name); });
    int factor = 1;
    OnUi([&] { factor = gtk_widget_get_scale_factor(GTK_WIDGET(form_->gtk_window())); });
    Click((r.x + r.width / 2) * factor, (r.y + r.height / 2) * factor);
  }

  // Driver thread: the share button, then "OK" in the confirmation box, with the pointer.
  void StartShareByButton() {
    // The device line enables the button once a panel is connected; this window shows the
    // share-content page instead.
    OnUi([&] { KitEnableControl(Find("btn_share_start"), true); });
    ClickControl("btn_share_start");
    const KitWindowId box = WaitForShownForm("ShareTipsUIForm");
    ASSERT_NE(box, 0u) << "no confirmation";
    const test::ScreenRect r =
        RectOf([&] { return KitFindControlByName(KitFindForm(box), "btn_accept"); });
    Click(r.cx(), r.cy());
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(box) == nullptr; }));
  }

  void EndCast(WindowEngine* engine) {
    OnUi([&] { engine->StopSharing(0); });
    EXPECT_EQ(engine->CastState(), CAST_IDLE);
    engine->Disconnect();
    engine->SetMainWindow(nullptr);
    peer_.Stop();
  }

  // The user chooses Monitor and starts a cast where there is no virtual output.
  void CastTheMonitorWithoutOne() {
    std::unique_ptr<EngineHost> host = MakeEngineHost();
    WindowEngine& engine = *host;
    Run([&] {
      ShowConnectedOnSharePage(&engine);
      ClickControl("share_content_extend");
      ASSERT_TRUE(WaitUntil([&] { return KitIsOptionSelected(Find("share_content_extend")); }));
      EXPECT_EQ(engine.ShareType(), SHARE_EXTEND);
      StartShareByButton();
      ASSERT_TRUE(peer_.WaitFor(MSG_CAST_STOPPED, 30s)) << "the cast never ended";
      EXPECT_TRUE(WaitUntil([&] {
        return engine.CastState() == CAST_IDLE && KitIsControlVisible(Find("btn_share_start")) &&
               !KitIsControlVisible(Find("btn_share_stop"));
      })) << "the window still shows a cast";
      EXPECT_EQ(peer_.Count(MSG_VIDEO_FORMAT), 0u) << "something other than the monitor was cast";

      KitWindowId toast = 0;
      ASSERT_TRUE(WaitUntil([&] { return (toast = OpenFormOf("UpdateToast")) != 0; }))
          << "the cast ended silently";
      OnUi([&] {
        EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(toast), "label_content")),
                  "The cast ended: no virtual monitor was found\n"
                  "Install evdi-dkms, or set TOLVANE_VIRTUAL_MONITOR to an output\n"
                  "Desktop is chosen for the next cast");
        EXPECT_TRUE(KitIsOptionSelected(Find("share_content_desktop")));
        EXPECT_FALSE(KitIsOptionSelected(Find("share_content_extend")));
      });
      EXPECT_EQ(engine.ShareType(), SHARE_MIRROR);
      EXPECT_EQ(Engine().extendActive.load(), 0);
      if (config_ != nullptr) {
        EXPECT_EQ(config_->Get("DP-1").crtc, 0u) << "the user's screen was switched on";
        EXPECT_EQ(config_->Get("HDMI-1").geometry, kPrimary);
      }

      // The next Start casts the desktop (the toast, over the window, goes first).
      Key(XK_Escape);
      ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));
      StartShareByButton();
      EXPECT_TRUE(peer_.WaitFor(MSG_VIDEO_FORMAT, 20s)) << "the next Start cast nothing";
      EXPECT_EQ(engine.CastState(), CAST_ACTIVE);
      EndCast(&engine);
    });
  }

  std::shared_ptr<FakeDisplayConfig> config_;
  test::PanelPeer peer_;
  std::string saved_pulse_;
  DuiSoftForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

// No virtual output here: on the test server as it is, and beside a second screen the user
// keeps off. The cast of the monitor begins, finds no monitor and ends: the panel hears the
// end, the window shows its share button again, tells the user why and what would give the
// monitor, and chooses Desktop, so the next Start casts the desktop. The user's screens are
// as they were.
TEST_F(ExtendedMonitor, WithoutAMonitorOnTheTestServer) { CastTheMonitorWithoutOne(); }

TEST_F(ExtendedMonitor, WithoutAMonitorBesideAScreenKeptOff) {
  config_ = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kPrimary, true),
      FakeDisplayConfig::Off("DP-1", 1280, 1024, true)});
  CastTheMonitorWithoutOne();
}

// A window is cast; the user chooses Monitor: the cast moves onto the virtual monitor (a new
// picture size, and pictures keep coming) instead of stopping.
TEST_F(ExtendedMonitor, ChoosingMonitorDuringAWindowCastMovesTheCastOntoIt) {
  config_ = std::make_shared<FakeDisplayConfig>(std::vector<FakeDisplayConfig::Output>{
      FakeDisplayConfig::Lit("HDMI-1", 1, kPrimary, true),
      FakeDisplayConfig::Off("VIRTUAL1", 1280, 720, true)});
  const Window fixture =
      XCreateSimpleWindow(d_, DefaultRootWindow(d_), 40, 40, 480, 270, 0, 0, 0xC83232);
  XStoreName(d_, fixture, "Window cast fixture");
  XMapRaised(d_, fixture);
  XSync(d_, False);
  std::unique_ptr<EngineHost> host = MakeEngineHost();
  WindowEngine& engine = *host;
  Run([&] {
    ShowConnectedOnSharePage(&engine);
    // What a click on the window's tile chooses (the window list's own tests click it).
    OnUi([&] {
      engine.SetShareType(SHARE_WINDOW, fixture);
      engine.StartSharing(0);
    });
    const auto first = peer_.WaitFor(MSG_VIDEO_FORMAT, 20s);
    ASSERT_TRUE(first) << "the window was not cast";
    EXPECT_EQ(FormatSize(*first), std::make_pair(480, 270));
    ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 2, 20s));

    ClickControl("share_content_extend");
    const auto second = peer_.WaitFor(MSG_VIDEO_FORMAT, 30s, 1);
    ASSERT_TRUE(second) << "the cast froze instead of moving onto the monitor";
    EXPECT_EQ(FormatSize(*second), std::make_pair(1280, 720));
    const size_t frames = peer_.Count(MSG_VIDEO_FRAME);
    EXPECT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, frames + 3, 20s)) << "no pictures of the monitor";
    EXPECT_EQ(engine.CastState(), CAST_ACTIVE);
    EXPECT_EQ(config_->Get("VIRTUAL1").geometry, (Rect{1920, 0, 1280, 720}));
    EndCast(&engine);
  });
  XDestroyWindow(d_, fixture);
  XSync(d_, False);
}

}  // namespace
}  // namespace tolvane

// The network window on the program's engine host against the scripted panel over
// loopback, driven by the X server's keyboard and pointer: the user types the panel's
// address, the panel demands its casting code, the user types it, starts a share and
// confirms it, the panel decodes the frames, the user stops; then the panel's own start
// and stop, and the reverse switch.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/test_values.h"
#include "kit/language_table.h"
#include "ui/code_prompt_box.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Eventually;

class ShareRoad : public test::DrivenNetworkWindow {
 protected:
  // UI thread.
  bool Shown(const char* name) const { return KitIsControlVisible(Control(name)); }
  bool Visible(const char* name) {
    bool shown = false;
    OnUi([&] { shown = Shown(name); });
    return shown;
  }
  // Accepts the confirmation with the pointer and waits for the panel to decode pictures.
  void ConfirmAndWatchFrames(test::PanelPeer& peer, WindowEngine& engine) {
    const KitWindowId confirmation = WaitForShownForm("ShareTipsUIForm");
    ASSERT_NE(confirmation, 0u);
    peer.ClearRecords();
    ClickOn(confirmation, "btn_accept");
    ASSERT_TRUE(Eventually([&] { return engine.CastState() == CAST_ACTIVE; }, 5s));
    ASSERT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 4, 20s));
    test::H264TestDecoder decoder;
    int decoded = 0;
    for (const auto& m : peer.Messages()) {
      if (m.type == MSG_VIDEO_FRAME) decoded += decoder.Decode(m.payload.data(), m.payload.size());
    }
    EXPECT_GE(decoded, 3);
    EXPECT_TRUE(WaitUntil([&] { return !Shown("btn_share_start"); }));
    EXPECT_TRUE(Visible("btn_share_stop"));
  }
};

TEST_F(ShareRoad, CodeShareStopPanelRequestsAndTheReverseSwitch) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  // The BYOM speaker set-up of the window must not touch the sound tests' server.
  setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-share-road", 1);
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  peer.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({640, 360})});
  auto camera = std::make_shared<test::FakeCameraDevice>();
  auto mic = std::make_shared<test::FakeMicDevice>();
  EngineHost::Options options;
  options.makeCamera = [camera] { return camera->MakeCamera(); };
  options.makeMic = [mic] { return mic->MakeMic(); };
  EngineHost host(options);
  WindowEngine& engine = host;

  RunOver(engine, [&] {
    // The user types the panel's address; the panel demands its code, which the user
    // types too.
    ConnectByTypedAddress(peer, engine);
    ASSERT_TRUE(peer.Send(MSG_SCREEN_CODE, {'Q', '7', 'K', '2', 'M', '9'}));
    const KitWindowId prompt = WaitForShownForm("MsgBox");
    ASSERT_NE(prompt, 0u);
    Type("Q7K2M9");
    Key(XK_Return);
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(prompt) == nullptr; }));
    std::u16string remembered;
    EXPECT_TRUE(engine.RememberedCode(engine.ConnectedAddress(), &remembered));
    EXPECT_EQ(remembered, u"Q7K2M9");
    EXPECT_EQ(engine.CastState(), CAST_IDLE) << "the code for the demand only records it";

    // Share: no second prompt, the confirmation, the pictures at the panel, stop.
    ClickOn(window_, "btn_share_start");
    ConfirmAndWatchFrames(peer, engine);
    ClickOn(window_, "btn_share_stop");
    EXPECT_EQ(engine.CastState(), CAST_IDLE);
    EXPECT_TRUE(Visible("btn_share_start"));
    EXPECT_FALSE(Visible("btn_share_stop"));

    // The panel's own start and stop.
    ASSERT_TRUE(peer.Send(MSG_REMOTE_START));
    ConfirmAndWatchFrames(peer, engine);
    ASSERT_TRUE(peer.Send(MSG_REMOTE_STOP));
    EXPECT_TRUE(Eventually([&] { return engine.CastState() == CAST_IDLE; }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return Shown("btn_share_start"); }));

    // The reverse switch asks the panel, whose answer opens the viewer; once the
    // viewer's gate is open again, the switch asks it to stop.
    peer.ClearRecords();
    ClickOn(window_, "btn_rshare_start");
    ASSERT_TRUE(peer.WaitFor(MSG_REVERSE_START, 5s));
    ASSERT_TRUE(Eventually([&] { return engine.ReverseProjectionActive(); }, 5s));
    ASSERT_TRUE(Eventually([&] { return engine.ViewerShown(); }, 10s));
    // The viewer may cover the window: the user brings the window forward first.
    OnUi([&] { KitRestoreWindow(window_); });
    Settle();
    OnUi([&] {
      KitForm* form = KitFindForm(window_);
      EXPECT_TRUE(KitIsOptionSelected(KitFindControlByName(form, "btn_rshare_start")));
    });
    ClickOn(window_, "btn_rshare_start");
    ASSERT_TRUE(peer.WaitFor(MSG_REVERSE_STOP, 5s));
    ASSERT_TRUE(peer.Send(MSG_REVERSE_STOP));
    EXPECT_TRUE(Eventually([&] { return !engine.ReverseProjectionActive(); }, 5s));
  });
  engine.SetMainWindow(nullptr);
  engine.Disconnect();
  host.Shutdown();
  peer.Stop();
  unsetenv("TOLVANE_PANEL_PORT");
}

// The panel demands its code: the prompt names the panel; a wrong code shows the error
// box and, once it is closed, the prompt again; the code typed in small letters is taken.
// Then a cast whose panel goes away (the scripted panel is stopped) ends with a notice.
TEST_F(ShareRoad, AWrongCodeAsksAgainSmallLettersCountAndALostPanelIsTold) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-share-road", 1);
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  auto camera = std::make_shared<test::FakeCameraDevice>();
  auto mic = std::make_shared<test::FakeMicDevice>();
  EngineHost::Options options;
  options.makeCamera = [camera] { return camera->MakeCamera(); };
  options.makeMic = [mic] { return mic->MakeMic(); };
  EngineHost host(options);
  WindowEngine& engine = host;

  RunOver(engine, [&] {
    ConnectByTypedAddress(peer, engine);
    ASSERT_TRUE(peer.Send(MSG_SCREEN_CODE, {'K', '7', 'Q', '2', 'Z', 'X'}));
    KitWindowId prompt = WaitForShownForm("MsgBox");
    ASSERT_NE(prompt, 0u);
    OnUi([&] {
      GtkWidget* line = KitFindControlByName(KitFindForm(prompt), "label_subtitle");
      EXPECT_TRUE(KitIsControlVisible(line));
      EXPECT_EQ(KitGetLabelText(line), "Panel: 127.0.0.1") << "the prompt names the panel";
    });
    Type("K7Q2ZA");
    Key(XK_Return);
    const KitWindowId error = WaitForShownForm("MsgBoxWithIcon");
    ASSERT_NE(error, 0u) << "no error box";
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(error), "label_content")),
                "Screen casting code error, please re-enter");
    });
    ClickOn(error, "btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(error) == nullptr; }));
    const KitWindowId again = WaitForShownForm("MsgBox");
    ASSERT_NE(again, 0u) << "the prompt did not come back";
    EXPECT_NE(again, prompt);
    std::u16string remembered;
    EXPECT_FALSE(engine.RememberedCode(engine.ConnectedAddress(), &remembered));
    Type("k7q2zx");
    Key(XK_Return);
    ASSERT_TRUE(WaitUntil([&] { return KitFindForm(again) == nullptr; }));
    EXPECT_TRUE(engine.RememberedCode(engine.ConnectedAddress(), &remembered))
        << "the code in small letters was refused";
    EXPECT_EQ(remembered, u"K7Q2ZX");
    Settle();
    OnUi([&] { EXPECT_EQ(OpenFormOf("MsgBoxWithIcon"), 0u) << "an error box for the right code"; });

    // A cast, then the panel goes away.
    ClickOn(window_, "btn_share_start");
    ConfirmAndWatchFrames(peer, engine);
    peer.Stop();
    const KitWindowId toast = WaitForShownForm("UpdateToast");
    ASSERT_NE(toast, 0u) << "nothing told of the lost panel";
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(toast), "label_content")),
                "The connection to the panel was lost");
    });
    EXPECT_TRUE(Eventually([&] { return engine.CastState() == CAST_IDLE; }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return Shown("btn_share_start"); }));
  });
  engine.SetMainWindow(nullptr);
  engine.Disconnect();
  host.Shutdown();
  unsetenv("TOLVANE_PANEL_PORT");
}

}  // namespace
}  // namespace tolvane

#pragma once

// The network window over the program's engine host, driven as a person drives it: the
// pointer on its controls and keys typed, through the X server (XTest).
// Include after <gtest/gtest.h> (Xlib's macros break gtest's headers).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/network_window.h"
#include "tests/support/pointer_click.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/test_values.h"
#include "ui/window_engine.h"

namespace tolvane::test {

class DrivenNetworkWindow : public KitX11Test {
 protected:
  // Runs the UI loop with the network window over `engine`, shown as the program shows it,
  // and `drive` on the driver thread once the window is drawn. `ended` is set as the loop
  // ends (the window's close ends it).
  void RunOver(WindowEngine& engine, std::function<void()> drive,
               std::atomic<bool>* ended = nullptr) {
    KitTestLoop loop(
        [&] {
          window_ = ShowNetworkWindow(engine);
          ASSERT_NE(window_, 0u);
        },
        [&] {
          ASSERT_TRUE(WaitMapped([&] { return KitFormRootControl(KitFindForm(window_)); }));
          drive();
        },
        KitTestSkin::kEmbedded);
    loop.Run();
    if (ended != nullptr) *ended = true;
  }

  // UI thread: a control of the network window.
  GtkWidget* Control(const char* name) const {
    return KitFindControlByName(KitFindForm(window_), name);
  }

  // A control's centre in the screen's pixels (GTK's places are in the scale's units).
  std::pair<int, int> CentreOf(KitWindowId window, const char* name) {
    const ScreenRect r = RectOf([&] { return KitFindControlByName(KitFindForm(window), name); });
    int factor = 1;
    OnUi([&] {
      if (KitForm* form = KitFindForm(window)) {
        factor = gtk_widget_get_scale_factor(GTK_WIDGET(form->gtk_window()));
      }
    });
    return {r.cx() * factor, r.cy() * factor};
  }
  std::pair<int, int> CentreOf(const char* name) { return CentreOf(window_, name); }

  // Presses a control of a window with the pointer.
  void ClickOn(KitWindowId window, const char* name) {
    const auto [x, y] = CentreOf(window, name);
    Click(x, y);
  }
  void ClickOn(const char* name) { ClickOn(window_, name); }

  // A click that does not wait for the UI thread afterwards (Click does): one that ends
  // the UI loop, or one the UI thread may be held on.
  void ClickOnly(std::pair<int, int> at) {
    PointerClick(d_, at.first, at.second, std::chrono::milliseconds(50));
  }

  // Ctrl+A in the focused field.
  void SelectAll() {
    const KeyCode ctrl = XKeysymToKeycode(d_, XK_Control_L);
    XTestFakeKeyEvent(d_, ctrl, True, 0);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
    XTestFakeKeyEvent(d_, ctrl, False, 0);
    XSync(d_, False);
    Settle();
  }

  // Types letters, digits and dots on the keyboard.
  void Type(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
    for (char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      const KeySym sym = upper                  ? XK_A + (c - 'A')
                         : c >= 'a' && c <= 'z' ? XK_a + (c - 'a')
                         : c == '.'             ? XK_period
                                                : XK_0 + (c - '0');
      if (upper) XTestFakeKeyEvent(d_, shift, True, 0);
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), True, 0);
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), False, 0);
      if (upper) XTestFakeKeyEvent(d_, shift, False, 0);
      XSync(d_, False);
    }
    Settle();
  }

  // The scripted panel listens where the program dials a typed address
  // (TOLVANE_PANEL_PORT, while the test lives) and answers heartbeats and the video format
  // as a panel does.
  void ListenAsPanel(PanelPeer& panel) {
    ASSERT_TRUE(panel.Listen());
    panelPort_ = std::make_unique<ScopedEnv>("TOLVANE_PANEL_PORT", std::to_string(panel.port()));
    panel.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, HeartbeatReplyPayload(false)});
    panel.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
  }

  // The user types the panel's address (its port: TOLVANE_PANEL_PORT) in the address pane
  // and presses Return; the window enables its share buttons once it hears of the link.
  void ConnectByTypedAddress(PanelPeer& panel, WindowEngine& engine) {
    using namespace std::chrono_literals;
    ClickOn("btn_share_code");
    ASSERT_TRUE(WaitMapped([&] { return Control("edit_code_or_ip"); }));
    ClickOn("edit_code_or_ip");
    SelectAll();  // an address typed before goes
    Type("127.0.0.1");
    Key(XK_Return);
    ASSERT_TRUE(panel.Accept(5s));
    ASSERT_TRUE(panel.WaitFor(MSG_HOST_HELLO, 5s));
    ASSERT_TRUE(Eventually([&] { return engine.PanelConnected(); }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlEnabled(Control("btn_share_start")); }))
        << "the window never enabled its share button";
  }

  // "Share options", the share button once the window enables it, and "OK" in the
  // confirmation: the cast runs.
  void StartCastByClicks(WindowEngine& engine) {
    ClickOn("enterSecondPage");
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlVisible(Control("secondPage")); }));
    ASSERT_TRUE(WaitUntil([&] { return KitIsControlEnabled(Control("btn_share_start")); }));
    ClickOn("btn_share_start");
    const KitWindowId confirmation = WaitForShownForm("ShareTipsUIForm");
    ASSERT_NE(confirmation, 0u) << "no confirmation";
    ClickOn(confirmation, "btn_accept");
    ASSERT_TRUE(WaitUntil([&] { return engine.CastState() == CAST_ACTIVE; }));
  }

  KitWindowId window_ = 0;
  std::unique_ptr<ScopedEnv> panelPort_;
};

}  // namespace tolvane::test

// Reverse projection in the network window on the program's engine host, against two
// scripted panels over loopback, driven by the X server's keyboard and pointer: a panel
// that allowed control is lost during the projection, and the user connects to another
// panel that never allowed it.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "kit/language_table.h"
#include "link/msg_types.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/client_windows.h"
#include "tests/support/driven_network_window.h"
#include "tests/support/test_values.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::Be32s;
using test::Eventually;

class ReverseRoad : public test::DrivenNetworkWindow {
 protected:
  void TearDown() override {
    unsetenv("TOLVANE_PANEL_PORT");
    DrivenNetworkWindow::TearDown();
  }

  // A panel that shows a portrait screen (the viewer fits the test screen's height).
  static void Script(test::PanelPeer& panel) {
    ASSERT_TRUE(panel.Listen());
    panel.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    panel.ReplyTo(MSG_REVERSE_START, {MSG_RECEIVER_SCREEN_SIZE, Be32s({1080, 1920})});
  }

  // The reverse switch, pressed: the panel's answer opens the viewer. Returns it.
  Window OpenViewer(test::PanelPeer& panel, WindowEngine& engine) {
    // The switch takes one request at a time: the previous viewer has shown itself, or
    // the gate has opened again after a while.
    EXPECT_TRUE(Eventually([&] { return engine.ViewerShown(); }));
    std::set<unsigned long> before;
    OnUi([&] {
      for (KitWindowId id : KitAllForms()) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(KitFindForm(id)->gtk_window()));
        if (gdk != nullptr) before.insert(GDK_WINDOW_XID(gdk));
      }
    });
    ClickOn(window_, "btn_rshare_start");
    EXPECT_TRUE(panel.WaitFor(MSG_REVERSE_START, 5s));
    EXPECT_TRUE(Eventually([&] { return engine.ReverseProjectionActive(); }, 5s));
    Window viewer = 0;
    EXPECT_TRUE(Eventually([&] {
      for (unsigned long w : test::ClientWindowsOf()) {
        if (before.count(w) == 0) viewer = w;
      }
      return viewer != 0 && Viewable(viewer);
    }));
    return viewer;
  }
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }
  // A click at a point of the viewer's client area; from the bottom when y < 0.
  void ClickViewer(Window viewer, int x, int y) {
    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(d_, viewer, &a), 0);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d_, viewer, DefaultRootWindow(d_), x, y < 0 ? a.height + y : y, &rx,
                          &ry, &child);
    Click(rx, ry);
  }
  void ClickViewerCentre(Window viewer) {
    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(d_, viewer, &a), 0);
    ClickViewer(viewer, a.width / 2, a.height / 2);
  }
  // The viewer's sound button, in its lower left corner.
  void ClickSoundButton(Window viewer) { ClickViewer(viewer, 25, -30); }

  static bool AllowControl(test::PanelPeer& panel, WindowEngine& engine) {
    return panel.Send(MSG_REVERSE_CONTROL_ALLOWED) &&
           Eventually([&] { return engine.ReverseControlState() == REVERSE_CONTROL_ALLOWED; });
  }
};

// The switch reads what a click will do, and the viewer's clicks reach only a panel that
// allowed control on its own connection.
TEST_F(ReverseRoad, AfterALostPanelTheNextOneStartsWithoutControl) {
  test::PanelPeer first;
  test::PanelPeer second;
  Script(first);
  Script(second);
  setenv("TOLVANE_PANEL_PORT", std::to_string(first.port()).c_str(), 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/tolvane-reverse-road", 1);
  EngineHost host;
  WindowEngine& engine = host;

  RunOver(engine, [&] {
    const std::string start = KitGetLanguageString("STRID_RSHARE_START");
    const std::string stop = KitGetLanguageString("STRID_RSHARE_STOP");

    // The first panel shows its screen and allows control: the viewer's clicks reach it.
    ConnectByTypedAddress(first, engine);
    const Window viewer = OpenViewer(first, engine);
    ASSERT_NE(viewer, 0u) << "no viewer";
    ASSERT_TRUE(AllowControl(first, engine));
    ClickViewerCentre(viewer);
    ASSERT_TRUE(first.WaitFor(MSG_TOUCH_DOWN, 10s)) << "the allowed panel got no click";

    // It goes away during the projection: the user is told, the viewer closes.
    first.Stop();
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") != 0; }))
        << "no lost-panel toast";
    ASSERT_TRUE(Eventually([&] { return !engine.ReverseProjectionActive(); }, 10s));
    Key(XK_Escape);  // the toast lies where the next viewer opens
    ASSERT_TRUE(WaitUntil([] { return OpenFormOf("UpdateToast") == 0; }));

    // Another panel: the switch offers to start, as nothing runs.
    setenv("TOLVANE_PANEL_PORT", std::to_string(second.port()).c_str(), 1);
    ConnectByTypedAddress(second, engine);
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(Control("btn_rshare_start")), start);
      EXPECT_FALSE(KitIsOptionSelected(Control("btn_rshare_start")));
    });

    // Its screen in the viewer: a click there is not the panel's to get, the sound
    // button's message (sent whatever the control) marks that the click was handled.
    const Window next = OpenViewer(second, engine);
    ASSERT_NE(next, 0u) << "no viewer for the second panel";
    OnUi([&] { EXPECT_EQ(KitGetLabelText(Control("btn_rshare_start")), stop); });
    ClickViewerCentre(next);
    ClickSoundButton(next);
    ASSERT_TRUE(second.WaitFor(MSG_VIEWER_SOUND_ON, 10s)) << "the sound button went unheard";
    EXPECT_EQ(second.Count(MSG_TOUCH_DOWN), 0u)
        << "a panel that never allowed control got a click";
    EXPECT_EQ(second.Count(MSG_TOUCH_UP), 0u);

    // Once it allows control, clicks reach it.
    ASSERT_TRUE(AllowControl(second, engine));
    ClickViewerCentre(next);
    EXPECT_TRUE(second.WaitFor(MSG_TOUCH_DOWN, 10s)) << "control allowed, yet no click";
  });
  engine.SetMainWindow(nullptr);
  engine.Disconnect();
  host.Shutdown();
  first.Stop();
  second.Stop();
}

}  // namespace
}  // namespace tolvane

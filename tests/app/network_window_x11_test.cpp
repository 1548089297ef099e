// The network window on the real engine host, driven with the X server's own pointer and
// keyboard: a typed address connects to the scripted panel once; across two network
// namespaces joined by a veth pair, a panel answering discovery comes up as a tile, a
// click on it connects, a typed connection made afterwards outlasts the tile passes, and
// the panel's casting code connects to it again; of two panels slow to let a connection
// in, the tile clicked last gets the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/engine_host.h"
#include "kit/kit_menu.h"
#include "link/casting_code.h"
#include "link/msg_types.h"
#include "platform/sys/utf16_text.h"
#include "kit/gui.h"
#include "platform/net/net_interfaces.h"
#include "platform/sys/settings.h"
#include "tests/app/quiet_host_options.h"
#include "tests/support/network_window.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/peers/discovery_responder.h"
#include "tests/peers/panel_peer.h"
#include "platform/net/tcp_socket.h"
#include "tests/support/threads_refused.h"
#include "tests/support/veth_namespaces.h"
#include "ui/dui_soft_form.h"
#include "ui/window_notifier.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWideColon = "\xEF\xBC\x9A";

class NetworkWindow : public test::KitX11Test {
 protected:
  void SetUp() override {
    KitX11Test::SetUp();
    char tmpl[] = "/tmp/tolvane-nw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The window switches the default speaker; the sound tests' server is not ours.
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/no-sound-server").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) rmdir(dir_.c_str());
    KitX11Test::TearDown();
  }

  // The engine host as the program builds it (only the BYOM devices stand in) and the
  // window over it; both go when `drive` returns.
  void Run(std::function<void()> drive) {
    EngineHost host(test::QuietHostOptions());
    host_ = &host;
    test::KitTestLoop loop([] {}, [&] {
      drive();
      OnUi([&] { host.SetMainWindow(nullptr); });
    }, test::KitTestSkin::kEmbedded);
    loop.Run();
    host_ = nullptr;
  }

  void Show() {
    OnUi([&] {
      form_ = test::ShowNetworkWindow(host_);
      ASSERT_NE(form_, nullptr);
      id_ = form_->id();
    });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }
  std::string InfoLine() {
    std::string text;
    OnUi([&] { text = KitGetLabelText(Find("vantor_label_device_connect_info")); });
    return text;
  }
  bool WaitForInfoLine(const std::string& want) {
    return WaitUntil([&] { return KitGetLabelText(Find("vantor_label_device_connect_info")) == want; });
  }

  void ClickControl(const char* name) {
    const test::ScreenRect r = RectOf([&] { return Find(name); });
    Click(r.cx(), r.cy());
  }

  // The address pane with `text` typed key by key (or put in whole) and Enter pressed.
  void EnterAddress(const std::string& text, bool key_by_key) {
    ClickControl("btn_share_code");
    ASSERT_TRUE(WaitMapped([&] { return Find("edit_code_or_ip"); }));
    ClickControl("edit_code_or_ip");
    OnUi([&] { KitEditSetText(Find("edit_code_or_ip"), key_by_key ? "" : text); });
    if (key_by_key) {
      for (char c : text) Key(c == '.' ? XK_period : static_cast<KeySym>(XK_0 + (c - '0')));
      OnUi([&] { EXPECT_EQ(KitEditGetText(Find("edit_code_or_ip")), text); });
    }
    Key(XK_Return);
  }

  // The list centres its tiles once it has its size: click where the tile has settled.
  void ClickTile(GtkWidget* tile) {
    test::ScreenRect r = RectOf([&] { return tile; });
    for (int i = 0; i < 20; ++i) {
      Settle();
      const test::ScreenRect now = RectOf([&] { return tile; });
      if (now.x == r.x && now.y == r.y && now.width > 0) break;
      r = now;
    }
    Click(r.cx(), r.cy());
  }

  void Passes(int passes) {
    int start = 0;
    OnUi([&] { start = form_->tilePasses(); });
    ASSERT_TRUE(WaitUntil([&] { return form_->tilePasses() >= start + passes; }));
  }

  std::string dir_;
  EngineHost* host_ = nullptr;
  DuiSoftForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

TEST_F(NetworkWindow, ATypedAddressAndEnterConnectOnce) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  Run([&] {
    Show();
    EnterAddress("127.0.0.1", true);
    ASSERT_TRUE(peer.Accept(5s)) << "no connection to the typed address";
    EXPECT_TRUE(WaitForInfoLine(std::string("Current connecting devicesIP") + kWideColon +
                                "127.0.0.1"))
        << InfoLine();
    OnUi([&] { EXPECT_TRUE(KitIsControlEnabled(Find("btn_share_start"))); });
    // Any later connect would close this one first.
    Passes(2);
    EXPECT_FALSE(peer.WaitForPcClose(500ms)) << "the connection was closed or replaced";
    EXPECT_EQ(peer.Count(MSG_HOST_HELLO), 1u);
  });
  unsetenv("TOLVANE_PANEL_PORT");
}

// The settings menu on the program's engine with a panel connected, by pointer clicks:
// "Sound" switches the casting of the PC's sound, "About" tells the panel and shows the
// version.
TEST_F(NetworkWindow, TheSettingsMenuSwitchesTheSoundAndItsAboutReachesThePanel) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  Run([&] {
    Show();
    EnterAddress("127.0.0.1", true);
    ASSERT_TRUE(peer.Accept(5s));
    ASSERT_TRUE(peer.WaitFor(MSG_HOST_HELLO, 5s));
    auto menu = [&]() -> KitMenu* { return form_->menuWindow().get(); };
    auto choose = [&](const char* item) {
      ClickControl("settingbtn");
      ASSERT_TRUE(WaitMapped([&] { return menu() != nullptr ? menu()->window() : nullptr; }));
      const test::ScreenRect r = RectOf([&] { return menu()->FindControl(item); });
      Click(r.cx(), r.cy());
      ASSERT_TRUE(WaitUntil([&] { return menu() == nullptr; }));
    };
    ASSERT_TRUE(host_->AudioEnabled());
    choose("item_audio_sw");
    EXPECT_FALSE(host_->AudioEnabled());
    choose("item_audio_sw");
    EXPECT_TRUE(host_->AudioEnabled());

    choose("item_about");
    EXPECT_TRUE(peer.WaitFor(MSG_VIEWER_SOUND_ON, 5s)) << "the panel heard nothing of About";
    const KitWindowId about = WaitForShownForm("MsgBox");
    ASSERT_NE(about, 0u) << "no About dialog";
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(KitFindControlByName(KitFindForm(about), "label_current_version")),
                "version:1.0.218.0");
    });
    const test::ScreenRect ok =
        RectOf([&] { return KitFindControlByName(KitFindForm(about), "btn_yes"); });
    Click(ok.cx(), ok.cy());
    EXPECT_TRUE(WaitUntil([&] { return KitFindForm(about) == nullptr; }));
  });
  unsetenv("TOLVANE_PANEL_PORT");
}

// A listening socket on `ip`:`port` whose accept queue is full: a connect to it is never
// answered (its SYN is dropped) and runs into the link's own time-out.
class SilentListener {
 public:
  SilentListener(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 0) == 0;
    for (int& f : fillers_) {
      f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::this_thread::sleep_for(200ms);  // the fillers take the queue
  }
  ~SilentListener() {
    for (int f : fillers_) close(f);
    close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  bool ok_ = false;
};

// A typed address that refuses the connection, or never answers it, ends in the error line;
// meanwhile the line says the connect is under way, and a connect that succeeds takes the
// line away.
TEST_F(NetworkWindow, ATypedAddressThatCannotBeReachedSaysSo) {
  test::PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  setenv("TOLVANE_PANEL_PORT", std::to_string(peer.port()).c_str(), 1);
  // Same port: 127.0.0.2 refuses, 127.0.0.3 is silent, 127.0.0.1 is the panel.
  SilentListener silent("127.0.0.3", peer.port());
  ASSERT_TRUE(silent.ok());
  const std::string error = "Input error or not connected to the same network\xEF\xBC\x81";
  auto tip = [&] {
    std::string text;
    OnUi([&] {
      GtkWidget* line = Find("label_ip_connect_tip");
      text = KitIsControlVisible(line) ? KitGetLabelText(line) : "";
    });
    return text;
  };
  auto tip_is = [&](const std::string& want) {
    return WaitUntil([&] {
      GtkWidget* line = Find("label_ip_connect_tip");
      return KitIsControlVisible(line) && KitGetLabelText(line) == want;
    });
  };
  Run([&] {
    Show();
    EnterAddress("127.0.0.2", true);
    EXPECT_TRUE(tip_is(error)) << "refused: " << tip();

    EnterAddress("127.0.0.3", true);
    EXPECT_TRUE(tip_is("Connecting to the panel...")) << "under way: " << tip();
    EXPECT_TRUE(tip_is(error)) << "never answered: " << tip();

    EnterAddress("127.0.0.1", true);
    ASSERT_TRUE(peer.Accept(5s));
    EXPECT_TRUE(WaitUntil([&] { return !KitIsControlVisible(Find("label_ip_connect_tip")); }))
        << tip();
  });
  unsetenv("TOLVANE_PANEL_PORT");
}

TEST_F(NetworkWindow, ADiscoveredPanelConnectsByTileAndByCodeAndATypedConnectionStands) {
  test::VethNamespaces hosts;
  if (!hosts.Ok()) GTEST_SKIP() << "cannot create network namespaces: " << hosts.Error();
  in_addr panel_ip{};
  ASSERT_EQ(inet_pton(AF_INET, hosts.AddressB().c_str(), &panel_ip), 1);
  const std::string code = utf16::ToUtf8(EncodeCastingCode(panel_ip, 5, settings::CodeAlphabet()));
  // The panel in side b answers discovery and takes connections on the discovery port.
  test::DiscoveryResponder responder;
  test::PanelPeer panel;
  {
    test::ScopedNetns in(hosts.NameB());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(responder.Start("0.0.0.0", settings::kDiscoveryPort,
                                {"Meeting room", std::array<uint8_t, 17>{}, code}));
    ASSERT_TRUE(panel.Listen(settings::kDiscoveryPort, 8, hosts.AddressB()));
    panel.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  }
  // The X connection is opened here first: from side a only the server's socket file could
  // be reached, and that may be missing where the server listens on the abstract name alone.
  ASSERT_TRUE(KitInitGui());
  // The program in side a, with another panel on its loopback for typed addresses.
  test::ScopedNetns in(hosts.NameA());
  ASSERT_TRUE(in.Ok());
  test::PanelPeer other;
  ASSERT_TRUE(other.Listen());
  other.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  setenv("TOLVANE_PANEL_PORT", std::to_string(other.port()).c_str(), 1);
  // The designed broadcast: inside side a it reaches side b and nothing else.
  const char* broadcast = std::getenv("TOLVANE_DISCOVERY_BROADCAST");
  const std::string saved_broadcast = broadcast != nullptr ? broadcast : "";
  setenv("TOLVANE_DISCOVERY_BROADCAST", settings::kDiscoveryBroadcast, 1);
  const std::string named =
      std::string("Current connecting devices") + kWideColon + "Meeting room(" + hosts.AddressB() + ")";
  Run([&] {
    Show();
    std::vector<std::string> local;
    OnUi([&] { ListLocalIPv4(local); });
    ASSERT_EQ(local, std::vector<std::string>{hosts.AddressA()}) << "the window runs in side a";
    GtkWidget* tile = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      tile = KitTileBoxElementAt(Find("tileBox_device_list_three"), 0);
      return tile != nullptr && gtk_widget_get_mapped(tile) &&
             KitIsControlVisible(Find("hbox_finded_device_list"));
    })) << "the panel's tile did not come: " << host_->Panels().size() << " panels, probes seen "
        << responder.ProbesSeen();
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(tile, "optionBox_device_name")),
                "Meeting room");
      EXPECT_EQ(KitGetLabelText(Find("vantor_label_device_connect_info")), "No Device Connected");
    });
    // The list centres its tiles once it has its size: click where the tile has settled.
    test::ScreenRect r = RectOf([&] { return tile; });
    for (int i = 0; i < 20; ++i) {
      Settle();
      const test::ScreenRect now = RectOf([&] { return tile; });
      if (now.x == r.x && now.y == r.y && now.width > 0) break;
      r = now;
    }
    Click(r.cx(), r.cy());
    ASSERT_TRUE(panel.Accept(5s)) << "the click connected nowhere";
    EXPECT_TRUE(WaitForInfoLine(named)) << InfoLine();
    OnUi([&] { EXPECT_EQ(form_->selectedTileIp(), hosts.AddressB()); });

    // Another panel by its typed address: the tile's panel is let go and stays so.
    EnterAddress("127.0.0.1", true);
    ASSERT_TRUE(other.Accept(5s)) << "no connection to the typed address";
    EXPECT_TRUE(panel.WaitForPcClose(5s));
    EXPECT_TRUE(WaitForInfoLine(std::string("Current connecting devicesIP") + kWideColon +
                                "127.0.0.1"));
    Passes(3);
    // A connect to the earlier tile would have closed this connection first.
    EXPECT_FALSE(other.WaitForPcClose(500ms)) << "a tile pass closed the typed connection";

    // The panel's casting code brings its connection back.
    EnterAddress(code, false);
    ASSERT_TRUE(panel.Accept(5s)) << "the code connected nowhere";
    EXPECT_TRUE(other.WaitForPcClose(5s));
    EXPECT_TRUE(WaitForInfoLine(named)) << InfoLine();
  });
  unsetenv("TOLVANE_PANEL_PORT");
  if (saved_broadcast.empty()) {
    unsetenv("TOLVANE_DISCOVERY_BROADCAST");
  } else {
    setenv("TOLVANE_DISCOVERY_BROADCAST", saved_broadcast.c_str(), 1);
  }
  responder.Stop();
}

// The system refusing the program new threads once its window is up: a click on a panel's
// tile connects nowhere, the connect being told as failed, and the program lives on; once
// threads come back, the chosen tile connects on the list's next pass. The program runs in
// a child process (forked before any thread: the fixture has only opened the display).
TEST_F(NetworkWindow, ATileClickWithoutAThreadConnectsNowhereAndTheProgramLivesOn) {
  test::VethNamespaces hosts;
  if (!hosts.Ok()) GTEST_SKIP() << "cannot create network namespaces: " << hosts.Error();
  const int rc = test::RunInChild([&] {
    int result = 2;
    // A connection of its own: requests of two processes on one would garble both.
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return 1;
    test::DiscoveryResponder responder;
    test::PanelPeer panel;
    {
      test::ScopedNetns in(hosts.NameB());
      if (!in.Ok() || !responder.Start("0.0.0.0", settings::kDiscoveryPort,
                                       {"Meeting room", std::nullopt, ""}) ||
          !panel.Listen(settings::kDiscoveryPort, 8, hosts.AddressB())) {
        return 1;
      }
      panel.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    }
    if (!KitInitGui()) return 1;  // the display is reached from outside side a, as above
    test::ScopedNetns in(hosts.NameA());
    if (!in.Ok()) return 1;
    setenv("TOLVANE_DISCOVERY_BROADCAST", settings::kDiscoveryBroadcast, 1);
    Run([&] {
      Show();
      GtkWidget* tile = nullptr;
      ASSERT_TRUE(WaitUntil([&] {
        tile = KitTileBoxElementAt(Find("tileBox_device_list_three"), 0);
        return tile != nullptr && gtk_widget_get_mapped(tile);
      }));
      if (!test::RefuseThreads()) {
        result = test::kThreadsNotRefused;
        return;
      }
      ClickTile(tile);
      ASSERT_TRUE(WaitUntil([&] { return form_->selectedTileIp() == hosts.AddressB(); }));
      Passes(2);  // each pass tries the chosen panel again, and is refused again
      OnUi([&] {
        EXPECT_FALSE(host_->ConnectPending());
        EXPECT_FALSE(host_->PanelConnected());
        EXPECT_EQ(KitGetLabelText(Find("vantor_label_device_connect_info")), "No Device Connected");
      });
      if (!test::AllowThreads()) return;
      ASSERT_TRUE(panel.Accept(5s)) << "the chosen panel was never tried again";
      EXPECT_TRUE(WaitForInfoLine(std::string("Current connecting devices") + kWideColon +
                                  "Meeting room(" + hosts.AddressB() + ")"))
          << InfoLine();
      result = 0;
    });
    responder.Stop();
    return HasFailure() ? 3 : result;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: set-up, 2: the window's run broke off, 3: see the child's failures "
                      "above, -1: the child died";
}

// Two panels on side b, both slow to let a connection in (each accept queue is held full,
// so the kernel drops the PC's SYN until a retry finds room). The user clicks one tile and,
// while that connect is under way, the other. The panel clicked first makes room first;
// the connection must still end on the panel clicked last, the one whose tile is framed.
TEST_F(NetworkWindow, TheTileClickedLastWinsOverAConnectStillUnderWay) {
  test::VethNamespaces hosts;
  if (!hosts.Ok()) GTEST_SKIP() << "cannot create network namespaces: " << hosts.Error();
  const std::string first_ip = hosts.AddressB();
  const std::string second_ip = first_ip.substr(0, first_ip.rfind('.')) + ".3";
  ASSERT_TRUE(hosts.AddAddress(false, second_ip));
  test::DiscoveryResponder first_answers, second_answers;
  test::PanelPeer first, second;
  {
    test::ScopedNetns in(hosts.NameB());
    ASSERT_TRUE(in.Ok());
    ASSERT_TRUE(first_answers.Start("0.0.0.0", settings::kDiscoveryPort,
                                    {"Alpha room", std::nullopt, ""}, true));
    ASSERT_TRUE(second_answers.Start("0.0.0.0", settings::kDiscoveryPort,
                                     {"Beta room", std::nullopt, ""}, true, second_ip));
    ASSERT_TRUE(first.Listen(settings::kDiscoveryPort, 0, first_ip));
    ASSERT_TRUE(second.Listen(settings::kDiscoveryPort, 0, second_ip));
    for (test::PanelPeer* p : {&first, &second}) {
      p->ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    }
  }
  ASSERT_TRUE(KitInitGui());  // the X connection is opened outside side a, as above
  test::ScopedNetns in(hosts.NameA());
  ASSERT_TRUE(in.Ok());
  const char* broadcast = std::getenv("TOLVANE_DISCOVERY_BROADCAST");
  const std::string saved_broadcast = broadcast != nullptr ? broadcast : "";
  setenv("TOLVANE_DISCOVERY_BROADCAST", settings::kDiscoveryBroadcast, 1);
  Run([&] {
    Show();
    GtkWidget* list = Find("tileBox_device_list_three");
    GtkWidget* first_tile = nullptr;
    GtkWidget* second_tile = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      first_tile = KitTileBoxElementAt(list, 0);  // the tiles go by name
      second_tile = KitTileBoxElementAt(list, 1);
      return first_tile != nullptr && second_tile != nullptr && gtk_widget_get_mapped(first_tile) &&
             gtk_widget_get_mapped(second_tile);
    })) << "the panels' tiles did not come: " << host_->Panels().size() << " panels";
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(first_tile, "optionBox_device_name")),
                "Alpha room");
      EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(second_tile, "optionBox_device_name")),
                "Beta room");
    });
    // One waiting connection fills each queue.
    net::TcpSocket fill_first, fill_second;
    sockaddr_in to{};
    ASSERT_TRUE(net::MakeAddress(first_ip.c_str(), settings::kDiscoveryPort, &to));
    ASSERT_TRUE(fill_first.Connect(to, 5000));
    ASSERT_TRUE(net::MakeAddress(second_ip.c_str(), settings::kDiscoveryPort, &to));
    ASSERT_TRUE(fill_second.Connect(to, 5000));

    ClickTile(first_tile);
    ClickTile(second_tile);
    ASSERT_TRUE(first.Accept(5s));  // its filler: room for the first connect's retry at 1 s
    std::this_thread::sleep_for(1500ms);  // let that retry come while the second waits
    ASSERT_TRUE(second.Accept(5s));       // its filler: the second connect's retry at 3 s
    ASSERT_TRUE(second.Accept(10s)) << "no connection reached the panel clicked last";
    EXPECT_TRUE(WaitForInfoLine(std::string("Current connecting devices") + kWideColon +
                                "Beta room(" + second_ip + ")"))
        << InfoLine();
    OnUi([&] { EXPECT_EQ(form_->selectedTileIp(), second_ip); });
    Passes(2);
    EXPECT_FALSE(second.WaitForPcClose(500ms)) << "the connection to the chosen panel went";
  });
  if (saved_broadcast.empty()) {
    unsetenv("TOLVANE_DISCOVERY_BROADCAST");
  } else {
    setenv("TOLVANE_DISCOVERY_BROADCAST", saved_broadcast.c_str(), 1);
  }
  first_answers.Stop();
  second_answers.Stop();
}

}  // namespace
}  // namespace tolvane

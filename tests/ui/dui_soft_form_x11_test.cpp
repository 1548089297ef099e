// The network window's device page on the shipped skin with a recording engine: the tile
// lists by panel count, the chosen tile's frame across refresh passes, connecting by tile
// and by typed address or code (a typed connection stands), the device line, the
// engine's messages and the closing sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kit/gui.h"
#include "kit/language_table.h"
#include "kit/tile_box.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/support/reference_picture.h"
#include "tests/ui/fake_window_engine.h"
#include "ui/byom_tip_form.h"
#include "ui/dui_soft_form.h"

namespace tolvane {
namespace {

using test::KitX11Test;
using FakeEngine = test::FakeWindowEngine;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

std::vector<PanelListing> PanelsNamed(const std::vector<std::string>& names) {
  std::vector<PanelListing> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string ip = "10.0.0." + std::to_string(i + 10);
    out.push_back({FakeEngine::Address(ip, 6666), ip, names[i]});
  }
  return out;
}

std::vector<PanelListing> Panels(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("Panel " + std::to_string(i + 1));
  return PanelsNamed(names);
}

class SoftForm : public KitX11Test {
 protected:
  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  void Show() {
    OnUi([&] {
      form_ = new DuiSoftForm(&engine_, "Vantor");
      id_ = form_->Create(0, "Vantor");
      ASSERT_NE(id_, 0u);
      KitCenterWindow(id_);
      KitShowWindow(id_, true, true);
    });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }
  bool Visible(const char* name) const { return KitIsControlVisible(Find(name)); }
  std::string Text(const char* name) const { return KitGetLabelText(Find(name)); }

  // Waits until `passes` more tile passes have been applied (the loop is woken for each).
  void Passes(int passes) {
    int start = 0;
    OnUi([&] { start = form_->tilePasses(); });
    for (int i = 0; i < passes; ++i) {
      OnUi([&] { form_->WakeTileLoop(); });
      ASSERT_TRUE(WaitUntil([&] { return form_->tilePasses() >= start + i + 1; }));
    }
  }
  // Also waits for the layout that places every tile: until the list has its size it holds
  // only the tiles a list of no width has room for (on a loaded machine the window manager
  // may take a while to let the window lay out).
  void SetPanels(std::vector<PanelListing> panels) {
    const size_t n = panels.size();
    engine_.SetPanels(std::move(panels));
    Passes(2);  // a pass that may have read the old list, and one with the new
    if (n == 0) return;
    EXPECT_TRUE(WaitUntil([&] {
      GtkWidget* list = form_->activeTileList();
      return list != nullptr && gtk_widget_get_allocated_width(list) > 1 &&
             KitTileBoxElementCount(list) == n;
    })) << "every tile placed";
  }

  // The tiles that carry the chosen frame, by name.
  std::vector<std::string> Framed(GtkWidget* list) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < KitTileBoxElementCount(list); ++i) {
      GtkWidget* tile = KitTileBoxElementAt(list, i);
      if (DeviceTileFramed(tile)) out.push_back(KitControlOf(tile)->name);
    }
    return out;
  }

  // What the tile box holds, for a failure's message.
  static std::string Tiles(GtkWidget* list) {
    const KitControl* c = KitControlOf(list);
    std::string out = "width " + std::to_string(gtk_widget_get_allocated_width(list)) + " height " +
                      std::to_string(gtk_widget_get_allocated_height(list));
    if (c != nullptr && c->tiles != nullptr) {
      out += " columns " + std::to_string(c->tiles->columns) + " first " +
             std::to_string(c->tiles->firstVisible);
    }
    for (size_t i = 0; i < KitTileBoxElementCount(list); ++i) {
      GtkWidget* tile = KitTileBoxElementAt(list, i);
      out += " [" + KitControlOf(tile)->name + (DeviceTileFramed(tile) ? " framed]" : "]");
    }
    return out;
  }

  void Choose(GtkWidget* list, int index) {
    KitRaiseEvent(list, KitEventType::kTileSelect, static_cast<uintptr_t>(index), -1);
  }

  void Type(const std::string& text) {
    KitSelectOption(Find("btn_share_code"), true, true);
    KitEditSetText(Find("edit_code_or_ip"), text);
    form_->OnConnectClicked();
  }

  FakeEngine engine_;
  DuiSoftForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

// At the display scale of the parameter: the scale is read once per process when GTK
// opens (each test runs in a process of its own under ctest).
class SoftFormAtScale : public SoftForm, public testing::WithParamInterface<int> {};

TEST_P(SoftFormAtScale, TheTileListFollowsThePanelCount) {
  const int scale = GetParam();
  if (KitGuiReady() && KitDisplayScale() != scale) GTEST_SKIP() << "GTK opened at another scale";
  setenv("GDK_SCALE", std::to_string(scale / 100).c_str(), 1);
  struct Case {
    size_t panels;
    const char* shown;  // the list shown, or "" for the searching notice
    int height;         // of "tileBox_device_list" when shown
  } cases[] = {{0, "", 0},
               {1, "tileBox_device_list_three", 0},
               {3, "tileBox_device_list_three", 0},
               {4, "tileBox_device_list", 118},
               {5, "tileBox_device_list", 236},
               {8, "tileBox_device_list", 236},
               {9, "tileBox_device_list", 354},
               {0, "", 0}};
  Run([&] {
    Show();
    EXPECT_EQ(KitDisplayScale(), scale);
    OnUi([&] {
      EXPECT_TRUE(Visible("mainPage"));
      EXPECT_FALSE(Visible("secondPage"));
      EXPECT_TRUE(KitIsOptionSelected(Find("btn_device_list")));
      EXPECT_FALSE(KitIsControlEnabled(Find("btn_share_start")));
      EXPECT_FALSE(KitIsControlEnabled(Find("btn_rshare_start")));
      EXPECT_FALSE(Visible("btn_share_stop"));
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.panels) + " panels");
      SetPanels(Panels(c.panels));  // waits for every tile to be placed
      OnUi([&] {
        const std::string shown = c.shown;
        EXPECT_EQ(Visible("vBox_label_searching"), shown.empty());
        EXPECT_EQ(Visible("hbox_finded_device_list"), !shown.empty());
        if (shown.empty()) {
          EXPECT_EQ(Text("vantor_label_device_connect_info"), "Searching for devices");
          return;
        }
        const char* other = shown == "tileBox_device_list" ? "tileBox_device_list_three"
                                                           : "tileBox_device_list";
        EXPECT_TRUE(Visible(c.shown));
        EXPECT_FALSE(Visible(other));
        EXPECT_EQ(form_->activeTileList(), Find(c.shown));
        GtkWidget* first = KitTileBoxElementAt(Find(c.shown), 0);
        EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(first, "optionBox_device_name")),
                  "Panel 1");
        EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(first, "label_device_ip")),
                  "10.0.0.10");
        if (c.height > 0) {
          EXPECT_EQ(KitControlOf(Find(c.shown))->height, c.height * scale / 100);
        }
      });
    }
  });
  unsetenv("GDK_SCALE");
}

INSTANTIATE_TEST_SUITE_P(Scales, SoftFormAtScale, testing::Values(100, 200),
                         [](const testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param);
                         });

// The frame follows the chosen panel by its address, wherever a refresh puts it, and goes
// with the panel. The re-announcements do not connect again while connected.
TEST_F(SoftForm, TheChosenTileKeepsItsFrameAcrossRefreshPasses) {
  Run([&] {
    Show();
    SetPanels(PanelsNamed({"B room", "C room"}));
    GtkWidget* list = nullptr;
    OnUi([&] {
      list = Find("tileBox_device_list_three");
      engine_.ClearCalls();
      Choose(list, 1);
      EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.11:6666"});
      EXPECT_EQ(form_->selectedTileIp(), "10.0.0.11");
      EXPECT_EQ(Framed(list), std::vector<std::string>{"10.0.0.11"});
      engine_.connected = true;
      engine_.address = FakeEngine::Address("10.0.0.11", 6666);
    });
    // A new panel sorts first: the chosen one moves down a place and keeps its frame.
    auto panels = PanelsNamed({"B room", "C room"});
    panels.insert(panels.begin(), {FakeEngine::Address("10.0.0.99", 6666), "10.0.0.99", "A room"});
    SetPanels(panels);
    Passes(2);
    OnUi([&] {
      EXPECT_EQ(Framed(list), std::vector<std::string>{"10.0.0.11"}) << Tiles(list);
      EXPECT_EQ(form_->ProviderOf(list)->SelectedIndex(), 2);
      EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.11:6666"}) << "no reconnect";
    });
    // The chosen panel goes: no frame, no choice.
    panels.erase(panels.begin() + 2);
    SetPanels(panels);
    OnUi([&] {
      EXPECT_TRUE(Framed(list).empty());
      EXPECT_EQ(form_->selectedTileIp(), "");
      EXPECT_EQ(form_->ProviderOf(list)->SelectedIndex(), -1);
      // Announcements of no tile or of one past the end change nothing.
      for (intptr_t index : {-1, 3, 40}) {
        KitRaiseEvent(list, KitEventType::kTileSelect, static_cast<uintptr_t>(index),
                      DeviceVItemProvider::kReannounce);
      }
      EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.11:6666"});
    });
  });
}

// Tile A was chosen; then the user connects to another panel by typing its address. The
// passes that re-announce A neither close that connection nor connect to A.
TEST_F(SoftForm, ATypedConnectionStandsAcrossTilePasses) {
  Run([&] {
    Show();
    SetPanels(Panels(2));
    OnUi([&] {
      Choose(Find("tileBox_device_list_three"), 0);
      engine_.connected = true;
      engine_.address = FakeEngine::Address("10.0.0.10", 6666);
      engine_.ClearCalls();
      Type("192.168.1.20");
      EXPECT_EQ(engine_.Calls(), (Calls{"Disconnect"}));
      engine_.connected = false;  // the link went
      engine_.ClearCalls();
      form_->OnConnectClicked();  // the same address again: connect, nothing closed
      EXPECT_EQ(engine_.Calls(), (Calls{"ConnectToDevice 192.168.1.20:6666"}));
      engine_.connected = true;
      engine_.address = FakeEngine::Address("192.168.1.20", 6666);
      engine_.ClearCalls();
      EXPECT_EQ(form_->selectedTileIp(), "");
      EXPECT_TRUE(Framed(Find("tileBox_device_list_three")).empty());
    });
    Passes(3);
    OnUi([&] {
      EXPECT_EQ(engine_.Calls(), Calls{}) << "the typed connection was closed or replaced";
      form_->OnConnectClicked();  // the connected address once more: nothing to do
      EXPECT_EQ(engine_.Calls(), Calls{});
    });
  });
}

// Tiles clicked with the pointer. A panel that goes by itself takes its tile's frame with
// it, and is not tried again behind the user's back while the line says that nothing is
// connected; a link the window closed to take another tile leaves that tile chosen.
TEST_F(SoftForm, ALostPanelLeavesNoTileChosen) {
  Run([&] {
    Show();
    SetPanels(PanelsNamed({"B room", "C room"}));
    GtkWidget* list = nullptr;
    OnUi([&] { list = Find("tileBox_device_list_three"); });
    const auto click_tile = [&](size_t index) {
      const test::ScreenRect r = RectOf([&] { return KitTileBoxElementAt(list, index); });
      ASSERT_GT(r.width, 1) << "the tile is not laid out";
      Click(r.cx(), r.cy());
    };
    const auto connected_to = [&](const char* ip) {
      OnUi([&] {
        engine_.connected = true;
        engine_.address = FakeEngine::Address(ip, 6666);
        KitSendMessage(id_, UWM_RECEIVER_CONNECTED);
      });
    };
    click_tile(0);
    connected_to("10.0.0.10");
    OnUi([&] {
      EXPECT_EQ(Framed(list), std::vector<std::string>{"10.0.0.10"});
      engine_.ClearCalls();
    });
    // Another tile while connected: the window closes the link itself.
    click_tile(1);
    OnUi([&] {
      EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.11:6666"});
      engine_.connected = false;
      KitSendMessage(id_, UWM_RECEIVER_DISCONNECTED);
      EXPECT_EQ(Framed(list), std::vector<std::string>{"10.0.0.11"});
    });
    connected_to("10.0.0.11");

    // During a cast the panel goes.
    OnUi([&] {
      engine_.castState = CAST_ACTIVE;
      engine_.connected = false;
      engine_.ClearCalls();
      KitSendMessage(id_, UWM_RECEIVER_DISCONNECTED);
      engine_.castState = CAST_IDLE;
      EXPECT_EQ(Text("vantor_label_device_connect_info"), "No Device Connected");
      EXPECT_TRUE(Framed(list).empty());
      EXPECT_EQ(form_->selectedTileIp(), "");
    });
    Passes(3);
    OnUi([&] {
      EXPECT_TRUE(Framed(list).empty());
      for (const std::string& call : engine_.Calls()) {
        EXPECT_EQ(call.rfind("ConnectToDevice", 0), std::string::npos) << call;
      }
    });
  });
}

// While nothing is connected the chosen tile is tried again each pass, but never while a
// connect is still under way.
TEST_F(SoftForm, AChosenSilentPanelIsRetriedWithoutOverlappingConnects) {
  Run([&] {
    Show();
    SetPanels(Panels(1));
    OnUi([&] {
      Choose(Find("tileBox_device_list_three"), 0);
      engine_.connectPending = true;
      engine_.ClearCalls();
    });
    Passes(3);
    OnUi([&] {
      EXPECT_EQ(engine_.Calls(), Calls{});
      engine_.connectPending = false;  // that connect failed
    });
    Passes(1);
    OnUi([&] { EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.10:6666"}); });
  });
}

TEST_F(SoftForm, TheAddressPaneConnectsByCodeAndShowsItsErrors) {
  Run([&] {
    Show();
    OnUi([&] {
      KitSelectOption(Find("btn_share_code"), true, true);
      EXPECT_TRUE(Visible("vbox_sharecode_or_ipaddress_container"));
      EXPECT_FALSE(Visible("hbox_device_list_container"));
      EXPECT_TRUE(Visible("hbox_sharecode_or_ipaddress"));
      // Pasted text loses one character per change event.
      KitEditSetText(Find("edit_code_or_ip"), "1a-2b!3c");
      KitRaiseEvent(Find("edit_code_or_ip"), KitEventType::kTextChange);
      EXPECT_EQ(KitEditGetText(Find("edit_code_or_ip")), "1a2b!3c");

      Type("");
      EXPECT_TRUE(Visible("label_ip_connect_tip"));
      EXPECT_EQ(Text("label_ip_connect_tip"), "Input cannot be empty\xEF\xBC\x81");
      Type("ZZZZZZ");  // no panel announced it and no local prefix is known
      EXPECT_EQ(Text("label_ip_connect_tip"),
                "Input error or not connected to the same network\xEF\xBC\x81");

      engine_.codes = {{"K3Q9ZA", FakeEngine::Address("10.0.0.12", 6666)}};
      engine_.ClearCalls();
      Type("K3Q9ZA");
      EXPECT_EQ(engine_.Calls(), (Calls{"Disconnect", "ConnectToDevice 10.0.0.12:6666"}));
      std::u16string remembered;
      EXPECT_TRUE(engine_.RememberedCode(FakeEngine::Address("10.0.0.12", 6666), &remembered));
      EXPECT_EQ(remembered, u"K3Q9ZA");
      // The line says the connect is under way until the panel answers or not.
      EXPECT_EQ(Text("label_ip_connect_tip"), "Connecting to the panel...");
      // The same code typed in small letters.
      engine_.ClearCalls();
      Type("k3q9za");
      EXPECT_EQ(engine_.Calls(), Calls{"ConnectToDevice 10.0.0.12:6666"});
      EXPECT_EQ(FakeEngine::Text(form_->selectedPanelAddress()), "10.0.0.12:6666");

      // A code nobody announced, tried under each local prefix.
      engine_.decoded = {FakeEngine::Address("10.3.4.5", 6666)};
      engine_.ClearCalls();
      Type("0123456789012345678901234567890123456789");
      EXPECT_EQ(engine_.Calls(),
                (Calls{"Disconnect", "Disconnect", "ConnectToDevice 10.3.4.5:6666"}));
      EXPECT_TRUE(engine_.RememberedCode(FakeEngine::Address("10.3.4.5", 6666), &remembered));
      EXPECT_EQ(remembered, u"01234567890123456789012345678901") << "the first 32 characters";

      // While casting the input row keeps what it was.
      engine_.castState = CAST_ACTIVE;
      KitShowControl(Find("hbox_sharecode_or_ipaddress"), false);
      KitSelectOption(Find("btn_device_list"), true, true);
      KitSelectOption(Find("btn_share_code"), true, true);
      EXPECT_FALSE(Visible("hbox_sharecode_or_ipaddress"));
    });
  });
}

TEST_F(SoftForm, TheDeviceLineAndFooterFollowTheConnection) {
  Run([&] {
    Show();
    SetPanels(PanelsNamed({"Meeting room"}));
    OnUi([&] {
      engine_.connected = true;
      engine_.address = FakeEngine::Address("10.0.0.10", 6666);
      engine_.ClearCalls();
      KitSendMessage(id_, UWM_RECEIVER_CONNECTED);
      EXPECT_EQ(Text("vantor_label_device_connect_info"),
                "Current connecting devices\xEF\xBC\x9AMeeting room(10.0.0.10)");
      EXPECT_EQ(Text("label_device_connect_info"),
                "Current connecting devices\xEF\xBC\x9AMeeting room(10.0.0.10)");
      EXPECT_TRUE(KitIsControlEnabled(Find("btn_share_start")));
      EXPECT_TRUE(KitIsControlEnabled(Find("btn_rshare_start")));
      EXPECT_EQ(engine_.Calls(), Calls{"OnPanelConnectionChanged"});

      engine_.address = FakeEngine::Address("127.0.0.1", 6666);
      KitSendMessage(id_, UWM_RECEIVER_CONNECTED);
      EXPECT_EQ(Text("vantor_label_device_connect_info"),
                "Current connecting devicesIP\xEF\xBC\x9A" "127.0.0.1");

      // Gone during a reverse projection: it ends, the footer goes quiet.
      KitSelectOption(Find("btn_rshare_start"), true, false);
      engine_.castState = CAST_REVERSE;
      engine_.connected = false;
      engine_.ClearCalls();
      KitSendMessage(id_, UWM_RECEIVER_DISCONNECTED);
      EXPECT_EQ(engine_.Calls(), (Calls{"OnPanelConnectionChanged", "EndReverseProjection"}));
      EXPECT_EQ(Text("vantor_label_device_connect_info"), "No Device Connected");
      EXPECT_FALSE(KitIsControlEnabled(Find("btn_share_start")));
      EXPECT_FALSE(KitIsControlEnabled(Find("btn_rshare_start")));
      EXPECT_FALSE(KitIsOptionSelected(Find("btn_rshare_start")));
      EXPECT_EQ(FakeEngine::Text(form_->selectedPanelAddress()), "0.0.0.0:0");
      engine_.castState = CAST_IDLE;
    });
    // Without any panel the line searches again.
    SetPanels({});
    OnUi([&] { KitSetLabelText(Find("vantor_label_device_connect_info"), "stale"); });
    engine_.RunDiscoveryUpdate();
    EXPECT_TRUE(WaitUntil([&] {
      return Text("vantor_label_device_connect_info") == "Searching for devices";
    }));
  });
}

// The reverse box changes without its own handlers running; the BYOM tips by code.
TEST_F(SoftForm, TheEngineMessagesChangeControlsAndShowTips) {
  Run([&] {
    Show();
    int box_events = 0;
    OnUi([&] {
      GtkWidget* box = Find("btn_rshare_start");
      for (auto attach : {KitAttachSelectHandler, KitAttachUnselectHandler}) {
        attach(box, [&](const KitEventArgs&) {
          ++box_events;
          return true;
        });
      }
      KitSendMessage(id_, UWM_REVERSE_STARTED);
      EXPECT_TRUE(KitIsOptionSelected(box));
      EXPECT_TRUE(KitIsControlEnabled(box));
      EXPECT_EQ(KitGetLabelText(box), "Stop Reverse Projection");
      engine_.ClearCalls();
      KitSendMessage(id_, UWM_REVERSE_STOPPED);
      EXPECT_EQ(engine_.Calls(), Calls{"StopReverseAudio"});
      EXPECT_FALSE(KitIsOptionSelected(box));
      EXPECT_EQ(KitGetLabelText(box), "Cast from Panel to Device");
      KitSendMessage(id_, UWM_REVERSE_STARTED);
      KitSendMessage(id_, UWM_REVERSE_BUTTON_RESET);
      EXPECT_FALSE(KitIsOptionSelected(box));
      EXPECT_EQ(box_events, 0);

      engine_.ClearCalls();
      KitPostMessage(id_, UWM_CAPTURE_SETTINGS, 0, 20, std::vector<uint8_t>(20, 1));
    });
    ASSERT_TRUE(WaitUntil([&] { return !engine_.Calls().empty(); }));
    std::string record = "ApplyCaptureSettings";
    for (int i = 0; i < 20; ++i) record += " 1";
    EXPECT_EQ(engine_.Calls(), Calls{record}) << "the record as the message carried it";

    struct Tip {
      unsigned message;
      intptr_t code;
      int control_state;
      const char* text;  // "" for none
    } tips[] = {
        {UWM_BYOM_TIP, 0, 2, "No available devices"},
        {UWM_BYOM_TIP, -1, 2, "The current device is occupied"},
        {UWM_BYOM_TIP, -2, 2, "The large screen side refuses to use the device"},
        {UWM_BYOM_TIP, -3, 2, "Only the speaker can use the BYOM"},
        {UWM_BYOM_TIP, -3, 1, ""},
        {UWM_BYOM_TIP, -3, 0, ""},
        {UWM_BYOM_TIP, -4, 2, "The device switch is in the off state"},
        {UWM_BYOM_TIP, -5, 2, "Device unplugged"},
        {UWM_BYOM_TIP, 7, 2, "Unknown reason"},
        {UWM_BYOM_TIP, -7, 2, "Unknown reason"},
        {UWM_BYOM_STATE, 1, 2, "The speaker has been switched and the BYOM function is disabled"},
        {UWM_BYOM_STATE, 0, 2, "Only the speaker can use the BYOM"},
        {UWM_RECEIVER_LOCKED, 0, 2,
         "The current receiver end is locked, preemption is not allowed!"},
    };
    for (const Tip& t : tips) {
      SCOPED_TRACE(std::to_string(t.message) + " " + std::to_string(t.code));
      OnUi([&] {
        for (KitWindowId tip : BYOMTipForm::OpenTips()) KitSendMessage(tip, kKitWmClose);
      });
      ASSERT_TRUE(WaitUntil([&] { return BYOMTipForm::OpenTips().empty(); }));
      engine_.reverseControlState = t.control_state;
      KitPostMessage(id_, t.message, static_cast<uintptr_t>(t.code));
      Settle();
      OnUi([&] {
        const auto open = BYOMTipForm::OpenTips();
        if (std::string(t.text).empty()) {
          EXPECT_TRUE(open.empty());
          return;
        }
        ASSERT_EQ(open.size(), 1u);
        KitForm* tip = KitFindForm(open[0]);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(KitGetLabelText(tip->FindWidget("label_content")), t.text);
      });
    }

    // The receiver is too old for what was asked: the footer offers a start again and the
    // edition toast says why.
    OnUi([&] {
      KitShowControl(Find("btn_share_start"), false);
      KitShowControl(Find("btn_share_stop"), true);
      KitSendMessage(id_, UWM_RECEIVER_TOO_OLD);
      EXPECT_TRUE(Visible("btn_share_start"));
      EXPECT_FALSE(Visible("btn_share_stop"));
      int toasts = 0;
      for (KitWindowId w : KitAllForms()) {
        KitForm* f = KitFindForm(w);
        toasts += f != nullptr && f->WindowClassName() == "UpdateToast" ? 1 : 0;
      }
      EXPECT_EQ(toasts, 1);
    });
  });
}

TEST_F(SoftForm, ThePagesSwitchAndClosingEndsAReverseProjectionFirst) {
  for (bool reversing : {true, false}) {
    SCOPED_TRACE(reversing ? "reversing" : "idle");
    engine_.ClearCalls();
    Run([&] {
      Show();
      OnUi([&] {
        KitRaiseEvent(Find("enterSecondPage"), KitEventType::kClick);
        KitRaiseEvent(Find("enterSecondPage"), KitEventType::kClick);
        EXPECT_FALSE(Visible("mainPage"));
        EXPECT_TRUE(Visible("secondPage"));
        EXPECT_TRUE(form_->windowListActive());
        KitRaiseEvent(Find("returnBtn"), KitEventType::kClick);
        EXPECT_TRUE(Visible("mainPage"));
        EXPECT_FALSE(Visible("secondPage"));
        EXPECT_FALSE(form_->windowListActive());

        engine_.castState = reversing ? CAST_REVERSE : CAST_IDLE;
        engine_.connected = true;
        engine_.ClearCalls();
        KitSendMessage(id_, kKitWmClose);
        const Calls want = reversing ? Calls{"SendToPanel 9", "StopSharing 0", "EnableVirtualMonitor 0"}
                                     : Calls{"StopSharing 0", "EnableVirtualMonitor 0"};
        EXPECT_EQ(engine_.Calls(), want);
      });
    });
  }
}

// The pages switched with the pointer: the button the pointer was on when its page went
// shows no hover when the page comes back, in its state and in its pixels.
TEST_F(SoftForm, AButtonWhosePageWentShowsNoHoverWhenItComesBack) {
  Run([&] {
    Show();
    Move(DisplayWidth(d_, 0) - 4, DisplayHeight(d_, 0) - 4);
    const test::ScreenRect enter = RectOf([&] { return Find("enterSecondPage"); });
    const auto capture = [&] {
      return test::CaptureScreenArea(d_, enter.x, enter.y, enter.width, enter.height);
    };
    cairo_surface_t* resting = capture();
    ASSERT_NE(resting, nullptr);
    Click(enter.cx(), enter.cy());
    ASSERT_TRUE(WaitUntil([&] { return Visible("secondPage"); }));
    const test::ScreenRect back = RectOf([&] { return Find("returnBtn"); });
    Click(back.cx(), back.cy());
    ASSERT_TRUE(WaitUntil([&] { return Visible("mainPage"); }));
    OnUi([&] { EXPECT_FALSE(KitControlOf(Find("enterSecondPage"))->hot); });
    int differing = -1;
    Poll([&] {
      cairo_surface_t* now = capture();
      // A hover fill is a light shade: any pixel off by more than a rounding counts.
      differing = now != nullptr ? test::DifferingPerMille(now, resting, 6) : -1;
      if (now != nullptr) cairo_surface_destroy(now);
      return differing >= 0 && differing <= 5;
    });
    EXPECT_LE(differing, 5) << "per mille of the button's pixels differ from its resting look";
    EXPECT_GE(differing, 0);
    cairo_surface_destroy(resting);

    // The way back the same: "<" was under the pointer when its page went.
    Click(enter.cx(), enter.cy());
    ASSERT_TRUE(WaitUntil([&] { return Visible("secondPage"); }));
    OnUi([&] { EXPECT_FALSE(KitControlOf(Find("returnBtn"))->hot); });
  });
}

// The device page with no panel, one and nine, as reviewed (tests/ui/reference);
// TOLVANE_UPDATE_REFERENCES=1 writes new references for review.
TEST_F(SoftForm, TheDevicePageLooksAsReviewed) {
  // The longest name a panel announces: 39 characters.
  const std::string longest = "Conference room on the third floor east";
  auto with_longest = [&](size_t n) {
    auto panels = Panels(n);
    panels.back().name = longest;
    return panels;
  };
  struct Look {
    size_t panels;
    const char* name;
  } looks[] = {{0, "ui_network_0.png"}, {1, "ui_network_1.png"}, {9, "ui_network_9.png"}};
  Run([&] {
    Show();
    for (const Look& look : looks) {
      SCOPED_TRACE(look.name);
      SetPanels(look.panels == 0 ? Panels(0) : with_longest(look.panels));
      engine_.RunDiscoveryUpdate();  // the device line as discovery keeps it
      OnUi([&] { KitSetFocus(Find("btn_connect")); });  // no caret or focus ring in the way
      Settle();
      const test::ScreenRect r = RectOf([&] { return GTK_WIDGET(form_->gtk_window()); });
      const std::string reference =
          std::string(TOLVANE_SOURCE_DIR) + "/tests/ui/reference/" + look.name;
      const int differing = test::CompareWithReference(
          [&] { return test::CaptureScreenArea(d_, r.x, r.y, r.width, r.height); }, reference,
          look.name);
      EXPECT_GE(differing, 0) << "no reference or another size: " << reference;
      EXPECT_LE(differing, 5) << "per mille of pixels differ from " << reference << "; see "
                              << look.name << " in the test folder";
    }
  });
}

}  // namespace
}  // namespace tolvane

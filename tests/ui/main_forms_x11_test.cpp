// Both main windows on the shipped skin, in this process: what each shows when it comes
// up, the dongle window's share-content view, and the tray icon's handling of the
// window (restore on a left click; minimise where no tray host could take it).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/kit_menu.h"
#include "kit/language_table.h"
#include "kit/tray_icon.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/ui/fake_window_engine.h"
#include "ui/dui_hid_form.h"
#include "ui/dui_soft_form.h"
#include "ui/tray_icon_host.h"
#include "ui/window_item_provider.h"

namespace tolvane {
namespace {

using test::KitX11Test;
using FakeEngine = test::FakeWindowEngine;

class MainForms : public KitX11Test {
 protected:
  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  // Creates and shows the window (UI thread).
  void Show(BasicForm* form) {
    form_ = form;
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }
  bool Visible(const char* name) const { return KitIsControlVisible(Find(name)); }

  // UI thread (WaitUntil runs its test there).
  bool Iconified() const {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(form_->gtk_window()));
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  bool Shown() const { return gtk_widget_get_visible(GTK_WIDGET(form_->gtk_window())); }

  BasicForm* form_ = nullptr;
  KitWindowId id_ = 0;
};

TEST_F(MainForms, TheNetworkWindowComesUpOnItsDevicePageInEnglish) {
  Run([&] {
    OnUi([&] { Show(new DuiSoftForm(nullptr, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OnUi([&] {
      EXPECT_FALSE(form_->isDongleForm());
      EXPECT_TRUE(KitIsOptionSelected(Find("share_content_desktop")));
      EXPECT_FALSE(KitIsOptionSelected(Find("share_content_window")));
      EXPECT_FALSE(KitIsControlEnabled(Find("share_content_window")));
      EXPECT_TRUE(KitIsControlEnabled(Find("share_content_extend")));
      struct Text {
        const char* control;
        const char* text;
      } texts[] = {{"share_content_desktop", "Desktop"},
                   {"share_content_extend", "Monitor"},
                   {"share_content_window", "Window"},
                   {"btn_device_list", "Device list"},
                   {"btn_share_code", "IP/Screen Projection Pin"},
                   {"btn_share_start", "Cast from Device to Panel"},
                   {"btn_share_stop", "Stop Projection"},
                   {"btn_rshare_start", "Cast from Panel to Device"},
                   {"label_device_connect_info", "No Device Connected"}};
      for (const auto& t : texts) EXPECT_EQ(KitGetLabelText(Find(t.control)), t.text) << t.control;
      EXPECT_TRUE(Visible("mainPage"));
      EXPECT_TRUE(Visible("frame_device_list"));
      EXPECT_TRUE(Visible("hbox_device_list_container"));
      EXPECT_TRUE(Visible("vBox_label_searching"));
      EXPECT_FALSE(Visible("frame_share_content"));
      EXPECT_FALSE(Visible("share_options_hid"));
      EXPECT_FALSE(Visible("hBox_footer_hid"));
      EXPECT_TRUE(Visible("hBox_footer_multiplex"));
      // The language file starts with a byte-order mark and a comment; its first entry
      // still counts.
      EXPECT_EQ(KitGetLanguageString("STRING_REFUSE"), "Cancel");
    });
  });
}

TEST_F(MainForms, TheDongleWindowShowsItsStatusPagesAndItsShareView) {
  Run([&] {
    OnUi([&] { Show(new DuiHIDForm(nullptr, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("tabBox_connect_status_hid"); }));
    OnUi([&] {
      EXPECT_TRUE(form_->isDongleForm());
      EXPECT_EQ(KitTabBoxSelectedPage(Find("tabBox_connect_status_hid")), DuiHIDForm::kReady);
      EXPECT_TRUE(Visible("hBox_footer_hid"));
      EXPECT_FALSE(Visible("hBox_footer_multiplex"));
      EXPECT_FALSE(Visible("frame_device_list"));
      EXPECT_FALSE(Visible("label_title"));
      EXPECT_FALSE(Visible("splitline_top"));
      EXPECT_FALSE(Visible("secondPage"));
      EXPECT_FALSE(KitIsControlEnabled(Find("btn_share_start")));
      EXPECT_FALSE(Visible("btn_share_stop"));
      EXPECT_FALSE(form_->dongleShareContentShown());
    });
    // The share-options button opens the share view: its header and the choices.
    OnUi([&] { KitRaiseEvent(Find("share_options_hid"), KitEventType::kClick); });
    OnUi([&] {
      EXPECT_TRUE(form_->dongleShareContentShown());
      EXPECT_TRUE(Visible("frame_share_content"));
      EXPECT_TRUE(Visible("secondPage")) << "the choices live on the shared second page";
      EXPECT_FALSE(Visible("hBox_second_page_header")) << "one header, the frame's";
      EXPECT_FALSE(Visible("hBox_footer_hid"));
      EXPECT_TRUE(Visible("hBox_footer_multiplex"));
      EXPECT_TRUE(Visible("splitline_top"));
    });
    OnUi([&] { KitRaiseEvent(Find("share_device_list"), KitEventType::kClick); });
    OnUi([&] {
      EXPECT_FALSE(form_->dongleShareContentShown());
      EXPECT_FALSE(Visible("frame_share_content"));
      EXPECT_FALSE(Visible("secondPage"));
      EXPECT_TRUE(Visible("hBox_footer_hid"));
      EXPECT_FALSE(Visible("hBox_footer_multiplex"));
      EXPECT_FALSE(Visible("frame_device_list"));
    });
  });
}

// The test server has no tray host: hiding into the tray minimises the window instead, and
// the tray callback's left button-down (only that) brings it back.
TEST_F(MainForms, WithoutATrayHostHidingMinimisesAndALeftClickRestores) {
  Run([&] {
    OnUi([&] { Show(new DuiSoftForm(nullptr, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OnUi([&] { EXPECT_FALSE(TrayIconShown()); });
    OnUi([&] { HideMainWindowToTray(id_); });
    ASSERT_TRUE(WaitUntil([&] { return Iconified(); })) << "the window did not minimise";
    OnUi([&] { EXPECT_TRUE(Shown()) << "a hidden window could not come back without a tray"; });

    windowRestoredFromTray = 0;
    for (intptr_t ignored : {kKitWmRButtonDown, kKitWmLButtonUp, kKitWmMButtonDown}) {
      KitPostMessage(id_, kKitTrayCallback, kTrayIconId, ignored);
    }
    Settle();
    OnUi([&] { EXPECT_TRUE(Iconified()); });
    EXPECT_EQ(windowRestoredFromTray.load(), 0);
    KitPostMessage(id_, kKitTrayCallback, kTrayIconId, kKitWmLButtonDown);
    EXPECT_TRUE(WaitUntil([&] { return !Iconified(); })) << "the left click did not restore";
    EXPECT_EQ(windowRestoredFromTray.load(), 1);
    windowRestoredFromTray = 0;
  });
}

using Calls = std::vector<std::string>;

// The share-content options and what each asks of the engine: the type and window, then
// the monitor by the extend option (with the dongle told of the extension unless it sits
// on the display port, and the desktop extended by hand without a virtual monitor).
TEST_F(MainForms, TheShareChoiceSetsTheTypeAndTheMonitor) {
  struct Case {
    const char* option;
    bool monitor_found;
    int dp;
    Calls calls;
    bool list_active;
  } cases[] = {
      {"share_content_extend", true, 0,
       {"SetShareType 1 0", "SendDongleCommand 205 1 0 0 0", "SetExtendActive 1",
        "EnableVirtualMonitor 1", "FindVirtualMonitor"}, false},
      {"share_content_extend", false, 0,
       {"SetShareType 1 0", "SendDongleCommand 205 1 0 0 0", "SetExtendActive 1",
        "EnableVirtualMonitor 1", "FindVirtualMonitor", "ExtendDesktop"}, false},
      {"share_content_extend", true, 1,
       {"SetShareType 1 0", "SetExtendActive 1", "EnableVirtualMonitor 1", "FindVirtualMonitor"},
       false},
      {"share_content_desktop", true, 0,
       {"SetShareType 0 0", "SetExtendActive 0", "EnableVirtualMonitor 0"}, false},
      {"share_content_window", true, 0,
       {"SetShareType 2 0", "SetExtendActive 0", "EnableVirtualMonitor 0"}, true},
  };
  FakeEngine engine;
  Run([&] {
    OnUi([&] { Show(new DuiSoftForm(&engine, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.option) + " dp " + std::to_string(c.dp));
      OnUi([&] {
        // Start from another option so that this one's select event fires.
        KitSelectOption(Find(std::string(c.option) == "share_content_desktop"
                                 ? "share_content_window"
                                 : "share_content_desktop"),
                        true, false);
        engine.virtualMonitorFound = c.monitor_found;
        engine.dongleDp = c.dp;
        engine.ClearCalls();
        KitSelectOption(Find(c.option), true, true);
        EXPECT_EQ(engine.Calls(), c.calls);
        EXPECT_EQ(form_->windowListActive(), c.list_active);
      });
    }
  });
}

// The settings menu as the user works it, with the pointer: the gear opens it, a click on
// "Sound" (on its switch or on its text) switches the sound and closes the menu, and a new
// menu shows the switch as left; "About" (network window only) tells the panel and opens
// the About dialog with the version. The menu is as tall as the items it shows.
TEST_F(MainForms, TheSettingsMenuSwitchesTheSoundAndOpensAbout) {
  struct Case {
    bool dongle;
    int dp;
    bool about_shown;
    Calls first_toggle, second_toggle;
  } cases[] = {
      {false, 0, true, {"SetAudioEnabled 0"}, {"SetAudioEnabled 1"}},
      {true, 0, false, {"SetAudioEnabled 0"}, {"SetAudioEnabled 1"}},
      // On the display port the dongle plays the sound: 1 = off.
      {true, 1, false, {"SendDongleCommand 204 1 0 0 0"}, {"SendDongleCommand 204 0 0 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dongle ? "dongle" : "network") + " dp " + std::to_string(c.dp));
    FakeEngine engine;
    engine.dongleDp = c.dp;
    Run([&] {
      OnUi([&] {
        Show(c.dongle ? static_cast<BasicForm*>(new DuiHIDForm(&engine, "Vantor"))
                      : static_cast<BasicForm*>(new DuiSoftForm(&engine, "Vantor")));
      });
      ASSERT_TRUE(WaitMapped([&] { return Find("settingbtn"); }));
      auto menu_window = [&]() -> GtkWidget* {
        KitMenu* m = form_->menuWindow().get();
        return m != nullptr ? m->window() : nullptr;
      };
      auto item = [&](const char* name) -> GtkWidget* {
        KitMenu* m = form_->menuWindow().get();
        return m != nullptr ? m->FindControl(name) : nullptr;
      };
      auto open_menu = [&] {
        const test::ScreenRect gear = RectOf([&] { return Find("settingbtn"); });
        Click(gear.cx(), gear.cy());
        ASSERT_TRUE(WaitMapped(menu_window)) << "the gear opened no menu";
      };
      auto click_item = [&](const char* name) {
        const test::ScreenRect r = RectOf([&] { return item(name); });
        Click(r.cx(), r.cy());
      };
      auto menu_closed = [&] { return WaitUntil([&] { return menu_window() == nullptr; }); };

      open_menu();
      const int rows = c.about_shown ? 2 : 1;
      OnUi([&] {
        EXPECT_TRUE(KitIsOptionSelected(item("option_audio_sw"))) << "sound on at first";
        EXPECT_EQ(KitIsControlVisible(item("item_about")), c.about_shown);
        EXPECT_TRUE(KitIsControlVisible(item("item_audio_sw")));
        // 32 per shown item and the list's padding of 5 above and below: a hidden item
        // leaves no empty row.
        EXPECT_EQ(gtk_widget_get_allocated_height(menu_window()), 32 * rows + 10);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(menu_window()), &w, &h);
        EXPECT_EQ(h, 32 * rows + 10);
        EXPECT_EQ(w, 144);
        engine.ClearCalls();
      });
      click_item("option_audio_sw");  // the switch itself
      ASSERT_TRUE(menu_closed()) << "a chosen item closes the menu";
      EXPECT_EQ(engine.Calls(), c.first_toggle);
      OnUi([&] { EXPECT_FALSE(form_->audioOption()); });

      // A new menu shows the form's state; a click on the text turns the sound back on.
      open_menu();
      OnUi([&] {
        EXPECT_FALSE(KitIsOptionSelected(item("option_audio_sw")));
        engine.ClearCalls();
      });
      {
        // "Sound", left in the row.
        const test::ScreenRect r = RectOf([&] { return item("item_audio_sw"); });
        Click(r.x + 30, r.cy());
      }
      ASSERT_TRUE(menu_closed());
      EXPECT_EQ(engine.Calls(), c.second_toggle);
      OnUi([&] { EXPECT_TRUE(form_->audioOption()); });
      if (!c.about_shown) return;

      open_menu();
      OnUi([&] { engine.ClearCalls(); });
      click_item("item_about");
      ASSERT_TRUE(menu_closed());
      EXPECT_EQ(engine.Calls(), Calls{"SendToPanel 8209"}) << "the panel hears of About";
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
  }
}

TEST_F(MainForms, SessionEndDisplayChangesAndViewerSoundReachTheEngine) {
  FakeEngine engine;
  virtualMonitorEnsured = 0;  // as the program starts
  Run([&] {
    OnUi([&] { Show(new DuiSoftForm(&engine, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OnUi([&] {
      EXPECT_EQ(virtualMonitorEnsured.load(), 1) << "the network window made sure of it";
      const Calls setup = engine.Calls();
      EXPECT_EQ(std::count(setup.begin(), setup.end(), "StartSecondOutputWait"), 1)
          << "the set-up starts the wait for the second output";
      EXPECT_EQ(soundNotifyWindow.load(), id_);
      engine.ClearCalls();
      KitSendMessage(id_, kKitWmQueryEndSession);
      KitSendMessage(id_, kKitWmQueryEndSession);  // the monitor is switched off once
      EXPECT_EQ(virtualMonitorEnsured.load(), 0);
      KitSendMessage(id_, kKitWmDisplayChange);
      KitSendMessage(id_, UWM_VIEWER_SOUND_OFF);
      KitSendMessage(id_, UWM_VIEWER_SOUND_ON);
      EXPECT_EQ(engine.Calls(), (Calls{"EnableVirtualMonitor 0", "OnDisplayChange",
                                       "OnViewerSound 0", "OnViewerSound 1"}));
    });
  });
}

// The window list over the test server: another program's window (a fixture with another
// process id) comes into the list with a thumbnail of its colour; the pointer over a tile
// shows its mask; picking the tile makes the cast take that window.
TEST_F(MainForms, TheWindowListShowsOtherWindowsAndPickingOneSharesIt) {
  const Window fixture = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 40, 40, 320, 200, 0, 0,
                                             0x336699);
  XStoreName(d_, fixture, "Fixture colour");
  const long other_pid = getpid() + 1;
  XChangeProperty(d_, fixture, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&other_pid), 1);
  XMapRaised(d_, fixture);
  XSync(d_, False);
  FakeEngine engine;
  Run([&] {
    OnUi([&] { Show(new DuiSoftForm(&engine, "Vantor")); });
    ASSERT_TRUE(WaitMapped([&] { return Find("btn_share_start"); }));
    OnUi([&] {
      KitShowControl(Find("mainPage"), false);
      KitShowControl(Find("secondPage"), true);
      form_->OnShareOptionsClicked(KitEventArgs{});
    });
    int index = -1;
    ASSERT_TRUE(WaitUntil([&] {
      const auto entries = form_->windowItemProvider()->Entries();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hWnd == fixture) index = static_cast<int>(i);
      }
      return index >= 0 && KitTileBoxElementCount(Find("list_windows")) > static_cast<size_t>(index);
    })) << "the fixture window never came into the list";
    // Another pass refills the tiles (and recaptures the thumbnails); wait for ours.
    const std::string key = "D:\\" + std::to_string(static_cast<long>(fixture));
    auto centre = [&]() -> uint32_t {
      cairo_surface_t* thumb = KitLookupImage("", key);
      if (thumb == nullptr) return 0;
      cairo_surface_flush(thumb);
      const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(thumb));
      const int w = cairo_image_surface_get_width(thumb), h = cairo_image_surface_get_height(thumb);
      return px[(h / 2) * (cairo_image_surface_get_stride(thumb) / 4) + w / 2];
    };
    // The window may be captured before the server painted it; a later pass has it.
    EXPECT_TRUE(WaitUntil([&] { return test::NearColour(centre(), 0xFF336699); }))
        << "thumbnail " << std::hex << centre();
    OnUi([&] {

      GtkWidget* box = Find("list_windows");
      GtkWidget* tile = KitTileBoxElementAt(box, static_cast<size_t>(index));
      ASSERT_NE(tile, nullptr);
      GtkWidget* mask = KitFindChildControlByName(tile, "button_mask");
      KitRaiseEvent(tile, KitEventType::kMouseHover);
      EXPECT_TRUE(KitIsControlVisible(mask));
      KitRaiseEvent(tile, KitEventType::kMouseLeave);
      EXPECT_FALSE(KitIsControlVisible(mask));

      engine.ClearCalls();
      KitRaiseEvent(box, KitEventType::kTileSelect, static_cast<uintptr_t>(index), -1);
      EXPECT_EQ(form_->selectedWindow(), fixture);
      EXPECT_TRUE(KitIsOptionSelected(Find("share_content_window")));
      const std::string want = "SetShareType 2 " + std::to_string(fixture);
      const auto calls = engine.Calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end());
      EXPECT_EQ(form_->windowItemProvider()->SelectedIndex(), index);
    });
    // The next update re-announces the selection without changing it.
    ASSERT_TRUE(WaitUntil([&] {
      GtkWidget* tile = KitTileBoxElementAt(Find("list_windows"), 0);
      return tile != nullptr && form_->windowItemProvider()->SelectedIndex() >= 0 &&
             KitIsControlVisible(KitFindChildControlByName(
                 KitTileBoxElementAt(Find("list_windows"),
                                     static_cast<size_t>(form_->windowItemProvider()->SelectedIndex())),
                 "button_red_border"));
    })) << "the chosen window's tile shows no frame";
    OnUi([&] { EXPECT_EQ(form_->selectedWindow(), fixture); });
  });
  XDestroyWindow(d_, fixture);
  XSync(d_, False);
}

}  // namespace
}  // namespace tolvane

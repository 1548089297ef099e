// Both main windows on the shipped skin, in this process: what each shows when it comes
// up, the dongle window's share-content view, and the tray icon's handling of the
// window (restore on a left click; minimise where no tray host could take it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/language_table.h"
#include "kit/tray_icon.h"
#include "tests/kit/kit_x11_harness.h"
#include "ui/dui_hid_form.h"
#include "ui/dui_soft_form.h"
#include "ui/tray_icon_host.h"

namespace tolvane {
namespace {

using test::KitX11Test;

class SkinLoop : public KitFrameworkThread {
 public:
  explicit SkinLoop(std::function<void()> drive)
      : KitFrameworkThread("MainThread"), drive_(std::move(drive)) {}
  ~SkinLoop() override {
    if (driver_.joinable()) driver_.join();
  }

 protected:
  void Init() override {
    ASSERT_TRUE(KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId));
    ASSERT_TRUE(KitInitGui());
    ASSERT_TRUE(KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KitReadSkinPackageEntry("resources_vantor/lang/en_US/gdstrings.ini", &bytes));
    KitLoadLanguageFromMemory(bytes.data(), bytes.size());
    KitSetResourceRoot("resources_vantor/themes/default/");
    ASSERT_TRUE(KitLoadGlobalResources("global.xml"));
    driver_ = std::thread([this] {
      drive_();
      KitPostQuitMessage(0);
    });
  }
  void Cleanup() override {
    KitDestroyAllForms();
    KitClearImageCache();
    KitReleaseAllFonts();
    KitCloseSkinPackage();
  }

 private:
  std::function<void()> drive_;
  std::thread driver_;
};

class MainForms : public KitX11Test {
 protected:
  void Run(std::function<void()> drive) {
    SkinLoop loop(std::move(drive));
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

}  // namespace
}  // namespace tolvane

// The skin's windows as the kit draws them: each layout shown in the states the windows
// put it in, checked at a few telling pixels and saved as a screenshot in the working
// directory for review.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kit/control_attributes.h"
#include "kit/layout_builder.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::NearColour;
using test::ScreenRect;

constexpr char kRoot[] = "resources_vantor/themes/default/";

class SkinLoop : public KitFrameworkThread {
 public:
  SkinLoop(std::function<void()> drive) : KitFrameworkThread("MainThread"), drive_(std::move(drive)) {}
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
    ASSERT_TRUE(KitReadSkinPackageEntry("resources_vantor/fonts/SourceHanSansCN-Regular.ttf", &bytes));
    KitSetUsePrivateFonts(true);
    KitAddFontFromMemory(bytes.data(), bytes.size());
    KitSetResourceRoot(kRoot);
    ASSERT_TRUE(KitLoadGlobalResources("global.xml"));
    driver_ = std::thread([this] {
      drive_();
      KitPostQuitMessage(0);
    });
  }
  void Cleanup() override {
    KitDestroyAllForms();
    KitClearImageCache();
    KitRemovePrivateFonts();
    KitReleaseAllFonts();
    KitCloseSkinPackage();
  }

 private:
  std::function<void()> drive_;
  std::thread driver_;
};

class SkinForm : public KitForm {
 public:
  SkinForm(std::string folder, std::string file) : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string WindowClassName() const override { return "SkinPreview"; }
  std::string LayoutFolder() const override { return folder_; }
  std::string LayoutFile() const override { return file_; }

 private:
  std::string folder_, file_;
};

class SkinScreens : public test::KitX11Test {
 protected:
  void Run(std::function<void()> drive) {
    SkinLoop loop(std::move(drive));
    loop.Run();
  }

  // Shows a layout as a window, lets `arrange` set its controls, and returns the window's
  // rectangle once it is drawn.
  ScreenRect Show(const std::string& folder, const std::string& file,
                  std::function<void(SkinForm*)> arrange = nullptr) {
    OnUi([&] {
      form_ = new SkinForm(folder, file);
      ASSERT_NE(form_->Create(0, "Vantor"), 0u) << file;
      if (arrange) arrange(form_);
      KitCenterWindow(form_->id());
      KitShowWindow(form_->id());
    });
    EXPECT_TRUE(WaitMapped([&] { return KitFormRootControl(form_); }));
    return RectOf([&] { return KitFormRootControl(form_); });
  }

  void Close() {
    OnUi([&] { KitCloseWindow(form_->id()); });
    WaitUntil([] { return KitAllForms().empty(); });
  }

  GtkWidget* Find(const std::string& name) const { return form_->FindWidget(name); }

  std::string Shot(const ScreenRect& r, const std::string& name) {
    const std::string path = Screenshot(r, name);
    std::cout << "screenshot: " << path << std::endl;
    return path;
  }

  uint32_t At(const ScreenRect& r, int x, int y) { return Pixel(r.x + x, r.y + y); }

  SkinForm* form_ = nullptr;
};

TEST_F(SkinScreens, NetworkWindowPages) {
  Run([&] {
    // What the network window does at start: the tile pane with its searching notice.
    const ScreenRect w = Show("basic", "basic.xml", [](SkinForm* f) {
      KitSelectOption(f->FindWidget("share_content_desktop"), true, false);
      KitEnableControl(f->FindWidget("share_content_window"), false);
      KitShowControl(f->FindWidget("hbox_device_list_container"), true);
      KitShowControl(f->FindWidget("vBox_label_searching"), true);
    });
    EXPECT_EQ(w.width, 960);
    EXPECT_EQ(w.height, 550);
    Shot(w, "skin_network_main.png");
    EXPECT_TRUE(NearColour(At(w, 3, 300), 0xFFE3F8F9)) << "window background";
    const ScreenRect tip = RectOf([&] { return Find("hBox_tip"); });
    EXPECT_TRUE(NearColour(Pixel(tip.x + tip.width - 40, tip.cy()), 0xFFFDFFA8)) << "tip bar";
    const ScreenRect start = RectOf([&] { return Find("btn_share_start"); });
    EXPECT_EQ(start.width, 245);
    EXPECT_EQ(start.height, 34);
    EXPECT_TRUE(NearColour(Pixel(start.x + 200, start.y + 4), 0xFF8AC4DE)) << "disabled start";

    OnUi([&] {
      KitSelectOption(Find("btn_share_code"), true, true);
      KitShowControl(Find("hbox_device_list_container"), false);
      KitShowControl(Find("vbox_sharecode_or_ipaddress_container"), true);
      KitSetLabelTextId(Find("label_ip_connect_tip"), "STRID_INPUT_ERROR_OR_NOT_SAME_INTERNET");
      KitSetLabelTextId(Find("vantor_label_device_connect_info"), "");
      KitSetLabelText(Find("vantor_label_device_connect_info"),
                      "Current connecting devices：Meeting Room(192.168.1.20)");
      KitEnableControl(Find("btn_share_start"), true);
      KitEnableControl(Find("btn_rshare_start"), true);
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_network_code.png");
    EXPECT_TRUE(NearColour(Pixel(start.x + 200, start.y + 4), 0xFF199ED8)) << "enabled start";

    OnUi([&] {
      KitShowControl(Find("mainPage"), false);
      KitShowControl(Find("secondPage"), true);
      KitShowControl(Find("btn_share_start"), false);
      KitShowControl(Find("btn_share_stop"), true);
      KitSelectOption(Find("btn_rshare_start"), true, false);
      KitSetLabelTextId(Find("btn_rshare_start"), "STRID_RSHARE_STOP");
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_network_share.png");
    Close();
  });
}

TEST_F(SkinScreens, DongleWindowPages) {
  Run([&] {
    // What the dongle window does to the shared layout when it starts.
    const ScreenRect w = Show("basic", "basic.xml", [](SkinForm* f) {
      KitShowControl(f->FindWidget("share_options_hid"), true);
      KitSetBackgroundImage(f->FindWidget("vBox_Content_Top_Container"), "bg0.png");
      KitShowControl(f->FindWidget("hBox_footer_multiplex"), false);
      KitShowControl(f->FindWidget("hBox_footer_hid"), true);
      KitShowControl(f->FindWidget("frame_device_list"), false);
      KitSetBackgroundColour(f->FindWidget("hBox_titlebar"), "");
      KitShowControl(f->FindWidget("splitline_top"), false);
      KitShowControl(f->FindWidget("label_title"), false);
      KitSetLabelText(f->FindWidget("label_soft_version_hid"), "V1.0.218");
    });
    const char* pages[] = {"ready", "connected", "casting", "not_connected",
                           "paired", "pairing", "pairing_failed"};
    for (int page = 0; page < 7; ++page) {
      OnUi([&] {
        EXPECT_TRUE(KitTabBoxSelectPage(Find("tabBox_connect_status_hid"), page));
        KitSetBackgroundImage(Find("vBox_Content_Top_Container"), page == 2 ? "bg_ing.png" : "bg0.png");
      });
      test::KitX11Test::Settle();
      Shot(w, std::string("skin_dongle_") + pages[page] + ".png");
    }
    // A dongle on the display port: its own instructions.
    OnUi([&] {
      KitTabBoxSelectPage(Find("tabBox_connect_status_hid"), 1);
      KitSetBackgroundImage(Find("vBox_Content_Top_Container"), "bg0.png");
      KitSetLabelTextId(Find("label_dp_diff_usb_1"), "STRID_PRESS_DWON_1");
      KitShowControl(Find("label_dp_diff_usb_2"), false);
      KitSetLabelTextId(Find("label_dp_diff_usb_3"), "STRID_PRESS_DWON_2");
      KitShowControl(Find("label_dp_diff_usb_4"), false);
      KitShowControl(Find("share_options_hid"), false);
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_dongle_dp.png");
    // The share-content view the share-options button opens.
    OnUi([&] {
      KitShowControl(Find("share_options_hid"), true);
      KitShowControl(Find("frame_share_content"), true);
      KitSetBackgroundImage(Find("vBox_Content_Top_Container"), "");
      KitShowControl(Find("hBox_footer_multiplex"), true);
      KitShowControl(Find("splitline_top"), true);
      KitEnableControl(Find("btn_share_start"), true);
      KitEnableControl(Find("btn_rshare_start"), true);
      KitApplyStyleClass(Find("share_options_hid"), "btn_wnd_share_options_monitor");
      KitApplyStyleClass(Find("share_options"), "btn_wnd_share_options_monitor");
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_dongle_share.png");
    Close();
  });
}

TEST_F(SkinScreens, BoxesAndTips) {
  struct Box {
    const char* folder;
    const char* file;
    const char* shot;
    std::function<void(SkinForm*)> arrange;
  };
  const std::vector<Box> boxes = {
      {"basic", "dialog_about.xml", "skin_about.png",
       [](SkinForm* f) { KitSetLabelText(f->FindWidget("label_current_version"), "version:1.0.218.0"); }},
      {"msg", "msg.xml", "skin_msg.png",
       [](SkinForm* f) {
         KitSetLabelTextId(f->FindWidget("label_title"), "STRID_TITLE_SCREENCODE");
         KitSetControlAttribute(f->FindWidget("richedit_content_enabled"), "prompttextid",
                                "STRID_ENTERPINCODE");
       }},
      {"msg", "msg_icon.xml", "skin_msg_icon.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("label_content"), "STRID_TIP_SCREENCODE"); }},
      {"msg", "ShareTipsUIForm.xml", "skin_share_tips.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("label_title"), "STRID_SHARE_TITLE"); }},
      {"msg", "TvMirrorTipForm.xml", "skin_tv_mirror.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("content"), "STRID_ONLY_SPEAKER"); }},
      {"msg", "TvMirrorTipForm1.xml", "skin_tv_mirror1.png", nullptr},
      {"msg", "msg_byom.xml", "skin_byom.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("label_content"), "STRID_BYOM_TIP6"); }},
      {"msg", "msg_edition_toast.xml", "skin_toast.png", nullptr},
  };
  Run([&] {
    for (const Box& b : boxes) {
      SCOPED_TRACE(b.file);
      const ScreenRect w = Show(b.folder, b.file, b.arrange);
      Shot(w, b.shot);
      // Every box is opaque white (the toast dark) inside its rounded frame.
      const uint32_t inside = At(w, w.width / 2, 8);
      EXPECT_TRUE(NearColour(inside, 0xFFFFFFFF) || NearColour(inside, 0xFF4A5459))
          << std::hex << inside;
      Close();
    }
  });
}

// The list items and the menu, built into one sheet as the lists and the menu fill them.
TEST_F(SkinScreens, TilesAndMenu) {
  Run([&] {
    GtkWidget* window = nullptr;
    OnUi([&] {
      KitBuiltLayout sheet;
      ASSERT_TRUE(KitBuildLayout(
          "<Window><VBox name='sheet' bkcolor='windowbk_light_green' padding='16,16,16,16' "
          "childmargin='16'><HBox name='small' height='98' childmargin='8'/>"
          "<HBox name='large' height='149' childmargin='24'/><HBox name='windows' height='84' "
          "childmargin='17'/><HBox name='menus' height='90' childmargin='24'/></VBox></Window>",
          "", false, &sheet));
      auto add = [&](const char* row, const char* file) {
        GtkWidget* tile = KitNewListElement();
        EXPECT_TRUE(KitFillBoxFromLayout(tile, file));
        gtk_box_pack_start(GTK_BOX(KitControlOf(sheet.named[row])->content), tile, FALSE, FALSE, 0);
        return tile;
      };
      const char* names[] = {"Meeting Room", "Board Room Panel 2", "Lab", "A very long panel name"};
      for (int i = 0; i < 4; ++i) {
        GtkWidget* t = add("small", "basic/device_item.xml");
        KitSetLabelText(KitFindChildControlByName(t, "optionBox_device_name"), names[i]);
        KitSetLabelText(KitFindChildControlByName(t, "label_device_ip"), "192.168.1.2" + std::to_string(i));
        if (i == 1) KitSetControlAttribute(KitFindChildControlByName(t, "optionBox_device_name"), "bordersize", "4");
      }
      for (int i = 0; i < 3; ++i) {
        GtkWidget* t = add("large", "basic/device_item_larger.xml");
        KitSetLabelText(KitFindChildControlByName(t, "optionBox_device_name"), names[i]);
        KitSetLabelText(KitFindChildControlByName(t, "label_device_ip"), "IP：192.168.1.3" + std::to_string(i));
        if (i == 0) KitSetControlAttribute(KitFindChildControlByName(t, "optionBox_device_name"), "bordersize", "4");
      }
      for (int i = 0; i < 3; ++i) {
        GtkWidget* t = add("windows", "basic/item.xml");
        KitSetFixedSize(t, 150, 84);
        KitSetBackgroundImage(t, "file='display_mini.png' dest='0,9,148,95'");
        if (i == 1) KitShowControl(KitFindChildControlByName(t, "button_red_border"), true);
        if (i == 2) KitShowControl(KitFindChildControlByName(t, "button_mask"), true);
      }
      for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(KitReadResource("menu/settings_menu.xml", &bytes));
        KitBuiltLayout menu;
        ASSERT_TRUE(KitBuildLayout(std::string(bytes.begin(), bytes.end()), "menu", false, &menu));
        KitSelectOption(menu.named["option_audio_sw"], i == 0, false);
        gtk_box_pack_start(GTK_BOX(KitControlOf(sheet.named["menus"])->content), menu.root, FALSE,
                           FALSE, 0);
      }
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      gtk_container_add(GTK_CONTAINER(window), sheet.root);
      gtk_widget_show_all(window);
    });
    EXPECT_TRUE(WaitMapped([&] { return window; }));
    const ScreenRect r = RectOf([&] { return window; });
    Shot(r, "skin_tiles_menu.png");
    OnUi([&] { gtk_widget_destroy(window); });
  });
}

}  // namespace
}  // namespace tolvane

// The skin's windows as the kit draws them: each layout shown in the states the windows
// put it in, checked at a few telling pixels and saved as a screenshot in the working
// directory for review.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kit/control_attributes.h"
#include "kit/kit_menu.h"
#include "kit/tile_box.h"
#include "kit/layout_builder.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::NearColour;
using test::ScreenRect;


class SkinForm : public KitForm {
 public:
  SkinForm(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string WindowClassName() const override { return "SkinPreview"; }
  std::string LayoutFolder() const override { return folder_; }
  std::string LayoutFile() const override { return file_; }

 private:
  std::string folder_, file_;
};

// Each test hands its steps to Run; they call Show, then Shot, At and Find against the shown form,
// and Close before the next Show. form_ is the state they share, so Find and At read whichever
// window Show made last.
class SkinScreens : public test::KitX11Test {
 protected:
  // The loop runs `drive` with the embedded skin; the first callable is empty, so all of a test's
  // work happens inside `drive`.
  void Run(std::function<void()> drive) {
    test::KitTestLoop loop([] {}, std::move(drive), test::KitTestSkin::kEmbedded);
    loop.Run();
  }

  // Shows a layout as a window, lets `arrange` set its controls, and returns the window's
  // rectangle once it is drawn.
  ScreenRect Show(const std::string& folder, const std::string& file,
                  std::function<void(SkinForm*)> arrange = nullptr) {
    // ASSERT_NE inside the lambda returns only from the lambda: when Create fails, arrange,
    // centring and showing are all skipped.
    OnUi([&] {
      form_ = new SkinForm(folder, file);
      ASSERT_NE(form_->Create(0, "Vantor"), 0u) << file;
      // arrange runs before the window is centred and shown, so the window first appears already
      // in the arranged state.
      if (arrange) arrange(form_);
      KitCenterWindow(form_->id());
      KitShowWindow(form_->id());
    });
    EXPECT_TRUE(WaitMapped([&] { return KitFormRootControl(form_); }));
    return RectOf([&] { return KitFormRootControl(form_); });
  }

  // Waits until no form at all is left, so the next Show in a loop starts alone; form_ keeps
  // pointing at the closed form until Show replaces it.
  void Close() {
    OnUi([&] { KitCloseWindow(form_->id()); });
    WaitUntil([] { return KitAllForms().empty(); });
  }

  GtkWidget* Find(const std::string& name) const { return form_->FindWidget(name); }

  // At a display scale (GDK_SCALE) the rectangle is in device pixels on the screen.
  std::string Shot(const ScreenRect& r, const std::string& name) {
    // Stays 1 unless the root window reports a scale; the screenshot rectangle is multiplied by
    // it, e.g. at scale 2 a window at 100,50 of 960x550 is captured as 200,100 of 1920x1100.
    int scale = 1;
    OnUi([&] { scale = gdk_window_get_scale_factor(gdk_get_default_root_window()); });
    const std::string path =
        Screenshot(ScreenRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale}, name);
    std::cout << "screenshot: " << path << std::endl;
    return path;
  }

  // Offsets are from the window's top-left and are not scaled, unlike Shot: At(w, 3, 300) reads
  // Pixel(w.x + 3, w.y + 300).
  uint32_t At(const ScreenRect& r, int x, int y) { return Pixel(r.x + x, r.y + y); }

  // Raw pointer set by Show; Close does not clear it.
  SkinForm* form_ = nullptr;
};

// One window taken through three pages in turn: searching for devices, the share-code entry, and
// sharing under way.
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
    // Sampled 40 pixels in from the tip bar's right end, at its vertical centre.
    EXPECT_TRUE(NearColour(Pixel(tip.x + tip.width - 40, tip.cy()), 0xFFFDFFA8)) << "tip bar";
    const ScreenRect start = RectOf([&] { return Find("btn_share_start"); });
    EXPECT_EQ(start.width, 245);
    EXPECT_EQ(start.height, 34);
    // The point 200,4 of the 245x34 button is read again at the same place once the button is
    // enabled, and again under the pointer.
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
    // Lets the window draw the changes made on the UI thread before the screenshot and the pixel
    // reads.
    test::KitX11Test::Settle();
    Shot(w, "skin_network_code.png");
    // Kept to compare with the same point once the pointer is over the button.
    const uint32_t normal = Pixel(start.x + 200, start.y + 4);
    EXPECT_TRUE(NearColour(normal, 0xFF199ED8)) << "enabled start";
    // Hover lightens a button; the pointer leaves it again before the next page.
    Move(start.cx(), start.cy());
    const uint32_t hot = Pixel(start.x + 200, start.y + 4);
    // Tolerance 8 is passed to NearColour: the hot colour must not come out near the normal one.
    EXPECT_FALSE(NearColour(hot, normal, 8)) << std::hex << hot << " hot vs " << normal;
    // The button with an 8-pixel margin on each side: 245x34 becomes a capture of 261x50.
    Shot(ScreenRect{start.x - 8, start.y - 8, start.width + 16, start.height + 16},
         "skin_button_hot.png");
    // Parks the pointer on the background near where 3,300 was sampled, so no button stays hot in
    // the next screenshot.
    Move(w.x + 5, w.y + 300);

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

// The shared layout in the dongle's arrangement, then each status page of the tab box, the
// display-port variant and the share-content view.
TEST_F(SkinScreens, DongleWindowPages) {
  Run([&] {
    // What the dongle window does to the shared layout when it starts.
    const ScreenRect w = Show("basic", "basic.xml", [](SkinForm* f) {
      KitShowControl(f->FindWidget("share_options_hid"), true);
      KitShowControl(f->FindWidget("label_dp_diff_usb_2"), true);  // shown with the button
      KitSetBackgroundImage(f->FindWidget("vBox_Content_Top_Container"), "bg0.png");
      KitShowControl(f->FindWidget("hBox_footer_multiplex"), false);
      KitShowControl(f->FindWidget("hBox_footer_hid"), true);
      KitShowControl(f->FindWidget("frame_device_list"), false);
      KitSetBackgroundColour(f->FindWidget("hBox_titlebar"), "");
      KitShowControl(f->FindWidget("splitline_top"), false);
      KitShowControl(f->FindWidget("label_title"), false);
      KitSetLabelText(f->FindWidget("label_soft_version_hid"), "V1.0.218");
    });
    // Names in the tab box's page order: the loop index selects the page and names the screenshot,
    // e.g. page 2 is "casting" and is the only one given bg_ing.png.
    const char* pages[] = {"ready", "connected", "casting", "not_connected",
                           "paired", "pairing", "pairing_failed"};
    for (int page = 0; page < 7; ++page) {
      OnUi([&] {
        // The EXPECT reports a page index the tab box refuses.
        EXPECT_TRUE(KitTabBoxSelectPage(Find("tabBox_connect_status_hid"), page));
        KitSetBackgroundImage(Find("vBox_Content_Top_Container"),
                              page == 2 ? "bg_ing.png" : "bg0.png");
      });
      test::KitX11Test::Settle();
      Shot(w, std::string("skin_dongle_") + pages[page] + ".png");
    }
    // A dongle on the display port: its own instructions.
    OnUi([&] {
      // Back to page 1 ("connected") for the display-port text; unlike the loop, the result is not
      // checked here.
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
      KitShowControl(Find("hBox_footer_hid"), false);
      KitShowControl(Find("hBox_second_page_header"), false);
      KitShowControl(Find("secondPage"), true);
      KitSelectOption(Find("share_content_desktop"), true, false);
      KitSetBackgroundImage(Find("vBox_Content_Top_Container"), "");
      KitShowControl(Find("hBox_footer_multiplex"), true);
      KitShowControl(Find("splitline_top"), true);
      KitEnableControl(Find("btn_share_start"), true);
      KitEnableControl(Find("btn_rshare_start"), true);
      // The same style class is given to both share-options buttons, the dongle's and the network
      // window's.
      KitApplyStyleClass(Find("share_options_hid"), "btn_wnd_share_options_monitor");
      KitApplyStyleClass(Find("share_options"), "btn_wnd_share_options_monitor");
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_dongle_share.png");
    Close();
  });
}

// Every table entry is shown, saved, size-checked where a size is known, sampled at one pixel and
// closed, all inside a single Run.
TEST_F(SkinScreens, BoxesAndTips) {
  struct Box {
    const char* folder;
    const char* file;
    const char* shot;
    std::function<void(SkinForm*)> arrange;
  };
  // msg.xml appears twice, with and without its caption; both get the map's 306x180 check because
  // the map is keyed by file name.
  const std::vector<Box> boxes = {
      {"basic", "dialog_about.xml", "skin_about.png",
       [](SkinForm* f) {
         KitSetLabelText(f->FindWidget("label_current_version"), "version:1.0.218.0");
       }},
      {"msg", "msg.xml", "skin_msg.png",
       [](SkinForm* f) {
         KitSetLabelTextId(f->FindWidget("label_title"), "STRID_TITLE_SCREENCODE");
         KitSetControlAttribute(f->FindWidget("richedit_content_enabled"), "prompttextid",
                                "STRID_ENTERPINCODE");
       }},
      {"msg", "msg_icon.xml", "skin_msg_icon.png",
       [](SkinForm* f) {
         KitSetLabelTextId(f->FindWidget("label_content"), "STRID_TIP_SCREENCODE");
       }},
      {"msg", "ShareTipsUIForm.xml", "skin_share_tips.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("label_title"), "STRID_SHARE_TITLE"); }},
      {"msg", "TvMirrorTipForm.xml", "skin_tv_mirror.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("content"), "STRID_ONLY_SPEAKER"); }},
      {"msg", "TvMirrorTipForm1.xml", "skin_tv_mirror1.png", nullptr},
      {"msg", "msg_byom.xml", "skin_byom.png",
       [](SkinForm* f) { KitSetLabelTextId(f->FindWidget("label_content"), "STRID_BYOM_TIP6"); }},
      {"msg", "msg_edition_toast.xml", "skin_toast.png", nullptr},
      {"msg", "msg.xml", "skin_msg_no_caption.png",
       [](SkinForm* f) {
         KitShowControl(f->FindWidget("hBox_caption"), false);
         KitSetControlAttribute(f->FindWidget("richedit_content_enabled"), "prompttextid",
                                "STRID_ENTERPINCODE");
       }},
  };
  Run([&] {
    for (const Box& b : boxes) {
      // Failures carry the file name, so the two msg.xml entries share one label.
      SCOPED_TRACE(b.file);
      const ScreenRect w = Show(b.folder, b.file, b.arrange);
      Shot(w, b.shot);
      // A sized box keeps its size however long its text (the toast has none).
      const std::map<std::string, std::pair<int, int>> sizes = {
          {"dialog_about.xml", {316, 200}}, {"msg.xml", {306, 180}},
          {"msg_icon.xml", {316, 200}},     {"ShareTipsUIForm.xml", {310, 210}},
          {"TvMirrorTipForm.xml", {316, 200}}, {"TvMirrorTipForm1.xml", {316, 200}},
          {"msg_byom.xml", {380, 228}}};
      // Files missing from the map, such as the toast, skip the size check.
      if (auto it = sizes.find(b.file); it != sizes.end()) {
        EXPECT_EQ(w.width, it->second.first);
        EXPECT_EQ(w.height, it->second.second);
      }
      // Every box is opaque white (the toast dark) inside its rounded frame.
      const uint32_t inside = At(w, w.width / 2, 8);
      // Either colour passes for every box; the check is not tied to a particular file.
      EXPECT_TRUE(NearColour(inside, 0xFFFFFFFF) || NearColour(inside, 0xFF4A5459))
          << std::hex << inside;
      Close();
    }
  });
}

// Tiles as the lists fill them: one item layout per tile, named controls set per item.
class SampleTiles : public KitTileProvider {
 public:
  // count_ bounds both ItemCount and the indices passed on to fill_.
  SampleTiles(std::string file, size_t count, std::function<void(GtkWidget*, size_t)> fill)
      : file_(std::move(file)), count_(count), fill_(std::move(fill)) {}
  GtkWidget* MakeItem() override {
    GtkWidget* tile = KitNewListElement();
    // A layout that fails to load is reported, but the element is still returned to the tile box.
    EXPECT_TRUE(KitFillBoxFromLayout(tile, file_)) << file_;
    return tile;
  }
  void FillItem(GtkWidget* tile, size_t index) override {
    // Indices at or past count_ are ignored, so FillPanel never reads past the names it is given.
    if (index < count_) fill_(tile, index);
  }
  size_t ItemCount() override { return count_; }

 private:
  std::string file_;
  size_t count_;
  std::function<void(GtkWidget*, size_t)> fill_;
};

// Six names: `many` uses all of them and `three` the first three; one name is far longer than the
// others.
const char* const kPanelNames[] = {"Meeting Room", "Board Room Panel 2", "Lab",
                                   "The panel with the longest name of the floor", "Hall",
                                   "Studio"};

void FillPanel(GtkWidget* tile, size_t i) {
  GtkWidget* option = KitFindChildControlByName(tile, "optionBox_device_name");
  KitSetLabelText(option, kPanelNames[i]);
  // Only the first tile gets a border size of 4.
  KitSetControlAttribute(option, "bordersize", i == 0 ? "4" : "0");
  // The address ends in 20 + i: tile 0 shows .20 and tile 5 shows .25.
  KitSetLabelText(KitFindChildControlByName(tile, "label_device_ip"),
                  "IP：192.168.1." + std::to_string(20 + i));
}

TEST_F(SkinScreens, TilesAndMenu) {
  // The providers live on the test's stack outside Run, and the tile boxes keep pointers to them,
  // so each box is set back to nullptr before another provider takes over and before the test
  // ends.
  SampleTiles three("basic/device_item_larger.xml", 3, FillPanel);
  SampleTiles many("basic/device_item.xml", 6, FillPanel);
  SampleTiles windows("basic/item.xml", 5, [](GtkWidget* tile, size_t i) {
    // Odd tiles get display.png and even ones bg_ing.png, both drawn into the same destination
    // rectangle.
    KitSetBackgroundImage(tile, i % 2 ? "file='display.png' dest='0,9,148,95'"
                                      : "file='bg_ing.png' dest='0,9,148,95'");
    // Only tile 1 shows the red border and only tile 2 the mask.
    KitShowControl(KitFindChildControlByName(tile, "button_red_border"), i == 1);
    KitShowControl(KitFindChildControlByName(tile, "button_mask"), i == 2);
  });
  Run([&] {
    const ScreenRect w = Show("basic", "basic.xml", [&](SkinForm* f) {
      KitShowControl(f->FindWidget("hbox_device_list_container"), true);
      KitShowControl(f->FindWidget("vBox_label_searching"), false);
      KitShowControl(f->FindWidget("hbox_finded_device_list"), true);
      KitShowControl(f->FindWidget("tileBox_device_list_three"), true);
      KitTileBoxSetProvider(f->FindWidget("tileBox_device_list_three"), &three);
    });
    Shot(w, "skin_tiles_three.png");
    OnUi([&] {
      KitTileBoxSetProvider(Find("tileBox_device_list_three"), nullptr);
      KitShowControl(Find("tileBox_device_list_three"), false);
      KitShowControl(Find("tileBox_device_list"), true);
      // Two rows of 118 each: 770x236.
      KitSetFixedSize(Find("tileBox_device_list"), 770, 2 * 118);
      KitTileBoxSetProvider(Find("tileBox_device_list"), &many);
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_tiles_many.png");
    OnUi([&] {
      KitTileBoxSetProvider(Find("tileBox_device_list"), nullptr);
      KitShowControl(Find("mainPage"), false);
      KitShowControl(Find("secondPage"), true);
      KitTileBoxSetProvider(Find("list_windows"), &windows);
    });
    test::KitX11Test::Settle();
    Shot(w, "skin_tiles_windows.png");
    OnUi([&] { KitTileBoxSetProvider(Find("list_windows"), nullptr); });

    // The settings menu, with the sound on and off.
    for (int on = 1; on >= 0; --on) {
      KitMenuHandle menu;
      OnUi([&] {
        KitMenu* m = KitMenuConstruct();
        // Placed 800 right of and 40 below the window's top-left, in screen coordinates.
        ASSERT_TRUE(m->ShowAt("menu", "settings_menu.xml", w.x + 800, w.y + 40));
        KitSelectOption(m->FindControl("option_audio_sw"), on == 1, false);
        menu = m->Handle();
      });
      // Returns nullptr while the handle is empty, so the wait only succeeds once a menu window
      // exists.
      EXPECT_TRUE(WaitMapped([&] { return menu ? menu.get()->window() : nullptr; }));
      const ScreenRect r = RectOf([&] { return menu.get()->window(); });
      Shot(r, on ? "skin_menu_on.png" : "skin_menu_off.png");
      OnUi([&] {
        if (menu) menu.get()->Close();
      });
      // The handle turns empty once the menu is gone; waiting for that keeps the next menu from
      // opening over the old one.
      WaitUntil([&] { return !menu; });
    }
    // Closed only after both menus are gone.
    Close();
  });
}

}  // namespace
}  // namespace tolvane

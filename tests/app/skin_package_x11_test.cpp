// The skin package the program embeds, checked against what the windows ask of it: every
// layout loads and holds the controls the windows look up, every text id has its text,
// every image named exists at both scales, every name the layouts use is defined in
// global.xml, and the font draws every character of the texts.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtk/gtk.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/control_attributes.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/image_cache.h"
#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/layout_builder.h"
#include "kit/resources.h"

namespace tolvane {
namespace {

constexpr char kRoot[] = "resources_vantor/themes/default/";
constexpr char kLanguage[] = "resources_vantor/lang/en_US/gdstrings.ini";
constexpr char kFont[] = "resources_vantor/fonts/SourceHanSansCN-Regular.ttf";

struct LayoutContract {
  const char* folder;
  const char* file;  // spelled as the windows ask for it
  bool window;       // shown as a window (needs a size)
  std::vector<const char*> controls;
};

const std::vector<LayoutContract>& Layouts() {
  static const std::vector<LayoutContract> layouts = {
      {"basic", "basic.xml", true,
       {"vBox_Content_Top_Container", "hBox_titlebar", "label_title", "splitline_top",
        "settingbtn", "minbtn", "closebtn", "mainPage", "secondPage", "frame_device_list",
        "frame_share_content", "share_options", "share_device_list",
        "vantor_label_device_connect_info", "enterSecondPage", "returnBtn",
        "label_device_connect_info", "hbox_device_list_container", "hbox_finded_device_list",
        "tileBox_device_list", "tileBox_device_list_three", "vBox_label_searching",
        "vbox_sharecode_or_ipaddress_container", "hbox_sharecode_or_ipaddress",
        "btn_device_list", "btn_share_code", "edit_code_or_ip", "btn_connect",
        "label_ip_connect_tip", "label_searching", "btn_device_01", "btn_device_02",
        "btn_device_03", "btn_page_up", "btn_page_down", "label_device_01_ip",
        "label_device_02_ip", "label_device_03_ip", "btn_share_start", "btn_share_stop",
        "btn_rshare_start", "share_content_desktop", "share_content_extend",
        "share_content_window", "list_windows", "share_options_hid", "hBox_footer_multiplex",
        "tabBox_connect_status_hid", "hBox_footer_hid", "label_soft_version_hid",
        "label_dp_diff_usb_1", "label_dp_diff_usb_2", "label_dp_diff_usb_3",
        "label_dp_diff_usb_4"}},
      {"basic", "device_item.xml", false,
       {"container", "optionBox_device_name", "label_device_ip"}},
      {"basic", "device_item_larger.xml", false,
       {"container", "optionBox_device_name", "label_device_ip"}},
      {"basic", "item.xml", false, {"item_container", "button_red_border", "button_mask"}},
      {"basic", "dialog_about.xml", true,
       {"title", "layout_about", "label_current_version", "layout_checking_wait",
        "label_checking", "btn_yes", "layout_need_update", "label_new_version", "btn_no",
        "btn_do_dl", "layout_downloading", "dl_percent", "dl_progress", "btn_cancel_dl",
        "layout_downloadfail", "label_tip", "btn_download_fail"}},
      {"menu", "settings_menu.xml", false, {"item_audio_sw", "option_audio_sw", "item_about"}},
      {"msg", "msg.xml", true,
       {"hBox_caption", "label_title", "hbox_content_edited_container",
        "richedit_content_enabled", "button_connect", "btn_ok", "btn_cancel", "label_content",
        "label_subtitle"}},
      {"msg", "msg_icon.xml", true, {"label_icon", "label_content", "btn_ok"}},
      {"msg", "ShareTipsUIForm.xml", true, {"label_title", "btn_accept", "btn_refuse"}},
      {"msg", "TvMirrorTipForm.xml", true, {"content", "btn_yes"}},
      {"msg", "TvMirrorTipForm1.xml", true, {"content", "content1", "btn_yes"}},
      {"msg", "msg_byom.xml", true, {"label_icon", "label_content", "btn_ok"}},
      // The toast has no size: its window takes its text's.
      {"msg", "msg_edition_toast.xml", false, {"label_content"}},
  };
  return layouts;
}

// The language file's texts the windows show, word for word.
const std::map<std::string, std::string>& QuotedTexts() {
  static const std::map<std::string, std::string> texts = {
      {"STRING_REFUSE", "Cancel"},
      {"STRING_ACCEPT", "Start"},
      {"STRING_OK", "OK"},
      {"STRING_CANCEL", "Cancel"},
      {"STRID_PLEASE_EXIT_MIRROR", "Please exit the screen projection first"},
      {"STRID_PLEASE_EXIT_MIRROR1", "and then reverse the screen transmission！"},
      {"STRID_TV_MIRROR_CLOSE_FIRST", "Please turn off reverse projection first！"},
      {"STRID_INPTUT_CANNOT_EMPTY", "Input cannot be empty！"},
      {"STRID_INPUT_ERROR_OR_NOT_SAME_INTERNET",
       "Input error or not connected to the same network！"},
      {"STRID_TIP_SCREENCODE", "Screen casting code error, please re-enter"},
      {"STRID_SOUND", "Sound"},
      {"STRID_ABOUT", "About"},
      {"STRID_ABOUT_TITLE", "About"},
      {"STRID_ABOUT_CURRENT_VERSION", "version"},
      {"STRID_ABOUT_NEW_VERSION", "newest version：%s"},
      {"STRID_ABOUT_DOWNLOAD_PERCENT", "%d%%"},
      {"STRID_ABOUT_NEWVERSION_2", "Need to update to the latest version"},
      {"STRID_ABOUT_DOUPDATE_IM", "Updating"},
      {"STRID_ABOUT_DOWNLOADING", "Downloading ..."},
      {"STRID_ABOUT_CANCEL_UPDATE", "Cancel"},
      {"STRID_ABOUT_CHECKING_VERSION", "Checking for updates ..."},
      {"STRID_SEARCHING", "Searching for devices"},
      {"STRID_TIP", "Make sure you are connected to the same network"},
      {"STRID_SEARCHING_ELLIPSIS", "Searching for devices..."},
      {"STRID_TIP1", "Please ensure connecting to the same network with the devices"},
      {"STRID_DEVICE_LIST", "Device list"},
      {"STRID_DEVICE_IP_CODE", "IP/Screen Projection Pin"},
      {"STRID_SHARE_START", "Cast from Device to Panel"},
      {"STRID_SHARE_STOP", "Stop Projection"},
      {"STRID_RSHARE_START", "Cast from Panel to Device"},
      {"STRID_RSHARE_STOP", "Stop Reverse Projection"},
      {"STRID_IPINPUTTIP", "Enter IP Address to connect"},
      {"STRID_INFO_DEVICE_NOCONNECT", "No Device Connected"},
      {"STRID_INFO_DEVICE_CONNECTED", "Current connecting devices"},
      {"STRID_SHARE_TITLE", "Start Screen Sharing"},
      {"STRID_SHARE_TIPS1", "Allow Device to share media"},
      {"STRID_SHARE_TIPS2", "“Tolvane” will have access to content"},
      {"STRID_SHARE_TIPS3", "(including sensitive information) displayed on"},
      {"STRID_SHARE_TIPS4", "your screen or played from your device."},
      {"STRID_TITLE_SCREENCODE", "Screen Projection Pin"},
      {"STRID_ENTERPINCODE", "Enter Pin"},
      {"STRID_EXIST_DEVICE_REVERSE_PROJECTION",
       "An existing device performs reverse screen transmission!"},
      {"STRID_PLEASE_SELECT", "Please select the content to be projected"},
      {"STRID_SHARE_DESKTOP", "Desktop"},
      {"STRID_SHARE_EXTEND_SCREEN", "Monitor"},
      {"STRID_SHARE_WINDOW", "Window"},
      {"STRID_TIP5", "Only the speaker can use the BYOM"},
      {"STRID_TIP6", "Got it"},
      {"STRID_TIP7",
       "The software version on the receiving end is too low to support this function"},
      {"STRID_BYOM_TIP1", "No available devices"},
      {"STRID_BYOM_TIP2", "The current device is occupied"},
      {"STRID_BYOM_TIP3", "The large screen side refuses to use the device"},
      {"STRID_BYOM_TIP4", "The device switch is in the off state"},
      {"STRID_BYOM_TIP5", "Unknown reason"},
      {"STRID_BYOM_TIP6", "The speaker has been switched and the BYOM function is disabled"},
      {"STRID_TIP8", "Administrator privileges are required to use this feature"},
      {"STRID_BYOM_TIP7", "Device unplugged"},
      {"STRID_TIP_TITLE", "Tips"},
      {"STRID_TIP_LOCKED", "The current receiver end is locked, preemption is not allowed!"},
      {"STRID_ONLY_SPEAKER", "Currently, only the speaker can cast the screen in reverse"},
      {"STRID_WINDOW_NOTOUCH_TIP",
       "* Window sharing options will not have user access control option from Panel."},
  };
  return texts;
}

// Ids the windows ask for whose texts are ours.
const std::vector<const char*> kOwnTextIds = {
    "STRID_NOT_SUPPORTED", "STRID_NOT_TYPECMONITOR", "STRID_NOT_LOADEDDRIVE",
    "STRID_EXIST_DEVICE_RSAHRE", "STRID_PRESS_DWON_1", "STRID_PRESS_DWON_2",
    "STRID_CONNECTING", "STRID_TOAST_PANEL_LOST", "STRID_CODE_PROMPT_PANEL"};

// Images the windows name in code rather than in a layout (folder, image).
const std::vector<std::pair<const char*, const char*>> kCodeImages = {
    {"basic", "bg0.png"}, {"basic", "bg_ing.png"}, {"public/icon", "tray.png"}};

// Texts the windows format in code around the language texts.
constexpr char kCodeTexts[] = "%s：%s(%s)%sIP：%d.%d.%d.%dV%d.%d.%d0123456789version:1.0.218.0";

const char* const kImageAttributes[] = {"bkimage",       "foreimage",     "normalimage",
                                        "hotimage",      "pushedimage",   "disabledimage",
                                        "selectednormalimage", "selectedhotimage"};
const char* const kColourAttributes[] = {"bkcolor", "bordercolor", "normaltextcolor",
                                         "disabledtextcolor", "progresscolor"};

std::string Read(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!KitReadSkinPackageEntry(path, &bytes)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// Every attribute of every element of a layout, with its class's attributes first.
struct Use {
  std::string layout, element, key, value;
};

std::vector<Use> AttributeUses(const LayoutContract& l) {
  std::vector<Use> uses;
  pugi::xml_document doc;
  const std::string xml = Read(std::string(kRoot) + l.folder + "/" + l.file);
  if (!doc.load_buffer(xml.data(), xml.size())) return uses;
  for (const pugi::xpath_node& x : doc.select_nodes("//*")) {
    const pugi::xml_node n = x.node();
    const std::string cls = n.attribute("class").as_string();
    for (const auto& [k, v] : KitStyleClassAttributes(cls)) {
      uses.push_back({l.file, n.name(), k, v});
    }
    for (pugi::xml_attribute a : n.attributes()) {
      uses.push_back({l.file, n.name(), a.name(), a.as_string()});
    }
  }
  return uses;
}

class SkinPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    ASSERT_TRUE(KitInitGui());
    ASSERT_TRUE(KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
    KitSetResourceRoot(kRoot);
    ASSERT_TRUE(KitLoadGlobalResources("global.xml"));
    const std::string language = Read(kLanguage);
    ASSERT_TRUE(KitLoadLanguageFromMemory(reinterpret_cast<const uint8_t*>(language.data()),
                                          language.size()));
  }
  static void TearDownTestSuite() {
    KitClearImageCache();
    KitCloseSkinPackage();
  }
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test X server";
  }
};

TEST_F(SkinPackage, EveryLayoutHoldsTheControlsTheWindowsLookUp) {
  for (const LayoutContract& l : Layouts()) {
    SCOPED_TRACE(l.file);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KitReadResource(std::string(l.folder) + "/" + l.file, &bytes));
    KitBuiltLayout built;
    ASSERT_TRUE(KitBuildLayout(std::string(bytes.begin(), bytes.end()), l.folder, l.window,
                               &built));
    for (const char* name : l.controls) EXPECT_EQ(built.named.count(name), 1u) << name;
    g_object_ref_sink(built.root);
    gtk_widget_destroy(built.root);
    g_object_unref(built.root);
  }
}

TEST_F(SkinPackage, WindowSizesAreTheOnesTheWindowsAreDrawnFor) {
  struct Size {
    const char* file;
    int width, height, caption, round;
  };
  const Size sizes[] = {{"basic/basic.xml", 960, 550, 45, 0},
                        {"basic/dialog_about.xml", 316, 200, 0, 8},
                        {"msg/ShareTipsUIForm.xml", 310, 210, 44, 8},
                        {"msg/msg.xml", 306, 180, 44, 8},
                        {"msg/msg_icon.xml", 316, 200, 40, 8},
                        {"msg/TVMirrorTipForm.xml", 316, 200, 44, 8},
                        {"msg/TVMirrorTipForm1.xml", 316, 200, 44, 8},
                        {"msg/msg_byom.xml", 380, 228, 50, 10}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.file);
    KitBuiltLayout built;
    ASSERT_TRUE(KitBuildLayout(Read(std::string(kRoot) + s.file), "", true, &built));
    EXPECT_EQ(built.frame.width, s.width);
    EXPECT_EQ(built.frame.height, s.height);
    EXPECT_EQ(built.frame.caption, s.caption);
    EXPECT_EQ(built.frame.roundX, s.round);
    g_object_ref_sink(built.root);
    gtk_widget_destroy(built.root);
    g_object_unref(built.root);
  }
  KitBuiltLayout basic;
  ASSERT_TRUE(KitBuildLayout(Read(std::string(kRoot) + "basic/basic.xml"), "", true, &basic));
  EXPECT_TRUE(basic.frame.fixed);
  g_object_ref_sink(basic.root);
  gtk_widget_destroy(basic.root);
  g_object_unref(basic.root);
  KitBuiltLayout toast;
  ASSERT_TRUE(KitBuildLayout(Read(std::string(kRoot) + "msg/msg_edition_toast.xml"), "", false,
                             &toast));
  EXPECT_FALSE(toast.frame.shadow);
  EXPECT_LE(toast.frame.width, 0) << "sized to its content";
  g_object_ref_sink(toast.root);
  gtk_widget_destroy(toast.root);
  g_object_unref(toast.root);
}

TEST_F(SkinPackage, LanguageFileHasEveryTextTheWindowsShow) {
  const std::string file = Read(kLanguage);
  // A byte-order mark stays part of the first line's id, so that line must be a comment.
  ASSERT_GT(file.size(), 3u);
  const size_t start = file.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  EXPECT_EQ(file[start], ';');
  for (const auto& [id, text] : QuotedTexts()) EXPECT_EQ(KitGetLanguageString(id), text) << id;
  for (const char* id : kOwnTextIds) EXPECT_FALSE(KitGetLanguageString(id).empty()) << id;
  // Every text id a layout shows or prompts with.
  for (const LayoutContract& l : Layouts()) {
    for (const Use& u : AttributeUses(l)) {
      if (u.key == "textid" || u.key == "prompttextid") {
        EXPECT_FALSE(KitGetLanguageString(u.value).empty()) << u.layout << ": " << u.value;
      }
    }
  }
  // "=" would split a line in three and drop it.
  size_t lines = 0;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \r\t") == std::string::npos || line[0] == ';' ||
        line.compare(0, 4, "\xEF\xBB\xBF;") == 0) {
      continue;
    }
    ++lines;
    EXPECT_EQ(std::count(line.begin(), line.end(), '='), 1) << line;
  }
  EXPECT_GE(lines, QuotedTexts().size() + kOwnTextIds.size());
}

TEST_F(SkinPackage, EveryImageNamedExistsAtBothScales) {
  std::set<std::pair<std::string, std::string>> images(kCodeImages.begin(), kCodeImages.end());
  for (const LayoutContract& l : Layouts()) {
    for (const Use& u : AttributeUses(l)) {
      for (const char* key : kImageAttributes) {
        if (u.key != key) continue;
        KitImageRef ref;
        ASSERT_TRUE(KitParseImageString(u.value, &ref)) << u.layout << ": " << u.value;
        images.emplace(l.folder, ref.key);
      }
    }
  }
  // The share-option classes are applied in code to buttons of the main window.
  for (const char* cls : {"btn_wnd_share_options_desktop", "btn_wnd_share_options_monitor",
                          "btn_wnd_share_options_window"}) {
    for (const auto& [k, v] : KitStyleClassAttributes(cls)) {
      KitImageRef ref;
      if (KitParseImageString(v, &ref) && k.find("image") != std::string::npos) {
        images.emplace("basic", ref.key);
      }
    }
  }
  ASSERT_GT(images.size(), 30u);
  for (const auto& [folder, key] : images) {
    const std::string path = KitNormalisePath(folder + "/" + key);
    EXPECT_NE(KitLookupImage(folder, key), nullptr) << path << " is missing or no image";
    const size_t dot = path.rfind('.');
    if (path.compare(dot, 4, ".png") != 0) continue;
    // The double-size picture for a display at 200 %, exactly twice as large.
    const std::string twice = path.substr(0, dot) + "@2x.png";
    cairo_surface_t* one = KitLookupImage("", path);
    cairo_surface_t* two = KitLookupImage("", twice);
    ASSERT_NE(two, nullptr) << twice << " is missing";
    if (one == nullptr) continue;
    EXPECT_EQ(cairo_image_surface_get_width(two), 2 * cairo_image_surface_get_width(one)) << twice;
    EXPECT_EQ(cairo_image_surface_get_height(two), 2 * cairo_image_surface_get_height(one))
        << twice;
  }
}

TEST_F(SkinPackage, GlobalResourcesDefineEveryNameTheLayoutsUse) {
  const KitGlobalResources& g = KitGetGlobalResources();
  EXPECT_EQ(g.defaultFont, "system_12");
  for (int n = 12; n <= 22; n += 2) {
    const std::string size = std::to_string(n);
    for (const char* id :
         {"system_", "system_bold_", "system_underline_", "arial_", "arial_bold_"}) {
      const auto it = g.fonts.find(id + size);
      ASSERT_NE(it, g.fonts.end()) << id + size;
      EXPECT_EQ(it->second.size, n);
      EXPECT_EQ(it->second.face, std::string(id).rfind("arial", 0) == 0 ? "arial"
                                                                         : "Source Han Sans CN");
      EXPECT_EQ(it->second.bold, std::string(id).find("bold") != std::string::npos);
      EXPECT_EQ(it->second.underline, std::string(id).find("underline") != std::string::npos);
    }
  }
  const std::map<std::string, uint32_t> fixed = {
      {"windowbk_light_green", 0xFFE3F8F9}, {"tip_bk_yellow", 0xFFFDFFA8},
      {"projection_btn_bk_blue", 0xFF199ED8}, {"device_list_btn_blue", 0xFF199ED8},
      {"projection_btn_bk_disable", 0xFF8AC4DE}, {"splitline_light_blue", 0xFF1B9DE3},
      {"device_name_blue", 0xFF199ED8}, {"device_ip_color", 0xFF555555},
      {"ip_input_bk", 0xFFEEEDED}, {"textdefaultcolor", 0xFF333333},
      {"textdefaultdisablecolor", 0xFFA1AEBC}};
  for (const auto& [name, argb] : fixed) {
    const auto it = g.colours.find(name);
    ASSERT_NE(it, g.colours.end()) << name;
    EXPECT_EQ(it->second, argb) << name;
  }
  EXPECT_GE(g.colours.size(), 78u);
  for (const char* cls :
       {"vscrollbar", "hscrollbar", "btn_wnd_share_options_desktop",
        "btn_wnd_share_options_monitor", "btn_wnd_share_options_window", "btm_wnd_device",
        "label_device_ip", "btn_wnd_share_content", "splitline_hor_level1",
        "splitline_hor_level2", "splitline_ver_level1", "splitline_vert", "caption",
        "richedit_show", "btn_global_blue_80x30", "btn_global_blue_100x50", "label_wnd_gray",
        "btn_wnd_label_blue", "btn_wnd_label_gray", "menu", "menu_element", "menu_text",
        "menu_checkbox", "btn_wnd_device_list", "btn_wnd_share", "btn_wnd_share_stop",
        "btn_wnd_rshare", "progress_blue", "list", "listitem", "list_topitem"}) {
    EXPECT_EQ(g.classes.count(cls), 1u) << cls;
  }
  for (const LayoutContract& l : Layouts()) {
    for (const Use& u : AttributeUses(l)) {
      const std::string where = std::string(u.layout) + " " + u.element + " " + u.key;
      if (u.key == "class") {
        EXPECT_EQ(g.classes.count(u.value), 1u) << where << "=" << u.value;
      } else if (u.key == "font") {
        EXPECT_EQ(g.fonts.count(u.value), 1u) << where << "=" << u.value;
      }
      for (const char* key : kColourAttributes) {
        uint32_t argb = 0;
        if (u.key == key && !KitParseColour(u.value, &argb)) {
          EXPECT_EQ(g.colours.count(u.value), 1u) << where << "=" << u.value;
        }
      }
    }
  }
}

TEST_F(SkinPackage, FontDrawsEveryCharacterOfTheTexts) {
  std::string text = kCodeTexts;
  const std::string language = Read(kLanguage);
  text += language;
  for (const LayoutContract& l : Layouts()) {
    for (const Use& u : AttributeUses(l)) {
      if (u.key == "text") text += u.value;
    }
  }
  const std::string font = Read(kFont);
  ASSERT_FALSE(font.empty());
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font.data()),
                               static_cast<FT_Long>(font.size()), 0, &face),
            0);
  EXPECT_STREQ(face->family_name, "Source Han Sans CN");
  std::set<gunichar> missing;
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || c == 0xFEFF) continue;  // line ends and the byte-order mark
    if (FT_Get_Char_Index(face, c) == 0) missing.insert(c);
  }
  for (gunichar c : missing) ADD_FAILURE() << "no glyph for U+" << std::hex << c;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace tolvane

// The skin package linked into the program, the fallback to disk, and the private font.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/global_resources.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/skin_package.h"

namespace tolvane {
namespace {

// Copies the raw bytes into a string only so that the tests can search them with find; no encoding
// is checked.
std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(SkinPackage, EntriesMatchIgnoringCaseAndBackslashes) {
  KitSkinPackage package;
  ASSERT_TRUE(package.Open(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
  std::vector<uint8_t> a, b;
  // The two names differ in case and in slash direction, so equal bytes show that entry lookup
  // folds case and treats a backslash as a slash.
  ASSERT_TRUE(package.ReadEntry("resources_vantor/themes/default/msg/TVMirrorTipForm.xml", &a));
  ASSERT_TRUE(package.ReadEntry("resources_vantor\\Themes\\DEFAULT\\msg\\TvMirrorTipForm.xml", &b));
  EXPECT_EQ(a, b);
  EXPECT_NE(AsText(a).find("316,200"), std::string::npos);
  // b still holds the entry read above, so the next check shows that a failed read empties the
  // output rather than leaving old bytes in it.
  EXPECT_FALSE(package.ReadEntry("resources_vantor/themes/default/msg/absent.xml", &b));
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(package.ReadEntry("", &b));

  // The name is upper case with backslashes. The bytes go straight into the language table from
  // memory, which must then hold at least 61 entries.
  ASSERT_TRUE(package.ReadEntry("RESOURCES_VANTOR\\lang\\en_us\\GDSTRINGS.INI", &b));
  KitLanguageTable table;
  table.LoadFromMemory(b.data(), b.size());
  EXPECT_GE(table.Size(), 61u);
}

TEST(SkinPackage, DamagedPackagesAreRefusedOrReadAsMissing) {
  const uint8_t* data = KitEmbeddedSkinPackageData();
  const size_t size = KitEmbeddedSkinPackageSize();
  KitSkinPackage package;
  // A buffer of 4096 identical bytes and a zero size over real data must both be refused by Open.
  const std::vector<uint8_t> junk(4096, 0x5A);
  EXPECT_FALSE(package.Open(junk.data(), junk.size()));
  EXPECT_FALSE(package.Open(data, 0));
  // Truncated: the central directory at the end is gone.
  EXPECT_FALSE(package.Open(data, size / 2));
  // Each single damaged byte: opening or reading may fail but must stay in bounds.
  std::vector<uint8_t> copy(data, data + size);
  // Flips one byte every 97 bytes, at offsets 0, 97, 194 and so on, one at a time. Each damaged
  // copy is opened as a fresh package, and the second XOR restores the byte before the next step.
  // Results are ignored: the test only needs each call to return without reading out of bounds.
  for (size_t i = 0; i < copy.size(); i += 97) {
    copy[i] ^= 0xFF;
    KitSkinPackage damaged;
    if (damaged.Open(copy.data(), copy.size())) {
      std::vector<uint8_t> out;
      damaged.ReadEntry("resources_vantor/themes/default/global.xml", &out);
      damaged.ReadEntry("resources_vantor/lang/en_US/gdstrings.ini", &out);
    }
    copy[i] ^= 0xFF;
  }
}

// Junk bytes make the global open fail and leave no package open, so the resource reads below must
// come from the disk root.
TEST(SkinPackage, WithoutAPackageTheSkinIsReadFromDisk) {
  const std::vector<uint8_t> junk(512, 0x11);
  EXPECT_FALSE(KitOpenSkinPackage(junk.data(), junk.size()));
  EXPECT_FALSE(KitSkinPackageOpen());
  KitSetResourceRoot(std::string(TOLVANE_SOURCE_DIR) + "\\resources\\themes\\default");
  // Setting the root turns backslashes into slashes and adds a trailing slash.
  EXPECT_EQ(KitResourceRoot(), std::string(TOLVANE_SOURCE_DIR) + "/resources/themes/default/");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(KitReadResource("basic\\basic.xml", &bytes));
  EXPECT_NE(AsText(bytes).find("960,550"), std::string::npos);
  // global.xml is read relative to the root just set, which fills the shared tables of fonts,
  // colours and CSS checked below.
  ASSERT_TRUE(KitLoadGlobalResources("global.xml"));
  const auto& global = KitGetGlobalResources();
  EXPECT_EQ(global.fonts.size(), 30u);
  EXPECT_EQ(global.defaultFont, "system_12");
  EXPECT_EQ(global.colours.at("windowbk_light_green"), 0xFFE3F8F9u);
  EXPECT_TRUE(global.fonts.at("system_bold_16").bold);
  EXPECT_NE(global.ToCss().find(".kit-font-system_12 { font-family: \"Source Han Sans CN\"; font-size: 12px;"),
            std::string::npos);

  // With the package open, the root becomes an entry prefix inside it, and "BASIC/Basic.xml" is
  // found only through case folding.
  ASSERT_TRUE(KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
  KitSetResourceRoot("resources_vantor/themes/default");
  ASSERT_TRUE(KitReadResource("BASIC/Basic.xml", &bytes));
  KitCloseSkinPackage();
  KitReleaseAllFonts();
  // Releasing all fonts must also empty the global font table loaded from disk above.
  EXPECT_TRUE(KitGetGlobalResources().fonts.empty());
}

TEST(SkinPackage, ColoursParseStrictly) {
  uint32_t c = 0;
  // The 8-digit form is taken as is. The 6-digit form gets an alpha of FF, so "#199ED8" also gives
  // 0xFF199ED8.
  EXPECT_TRUE(KitParseColour("#FF199ED8", &c));
  EXPECT_EQ(c, 0xFF199ED8u);
  EXPECT_TRUE(KitParseColour("#199ED8", &c));
  EXPECT_EQ(c, 0xFF199ED8u);
  // The rejected inputs are an empty string, a bare "#", a missing "#", 7 digits, a non-hex digit
  // and a trailing character.
  for (const char* bad : {"", "#", "FF199ED8", "#FF199ED", "#GG199ED8", "#FF199ED8;"}) {
    EXPECT_FALSE(KitParseColour(bad, &c)) << bad;
  }
}

// Which font file each run of `text` is drawn from, and how many glyphs are unknown.
void Render(const std::string& family, const std::string& text, std::vector<std::string>* files,
            int* unknown) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 60);
  cairo_t* cr = cairo_create(surface);
  // Text is laid out on a 400 by 60 surface; only the layout is inspected, and nothing drawn is
  // checked.
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string((family + " 20px").c_str());
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  *unknown = pango_layout_get_unknown_glyphs_count(layout);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    // The iterator yields a null run at the end of a line. In a do-while, continue jumps to the
    // loop condition, so the iterator still advances.
    if (run == nullptr) continue;
    PangoFont* font = run->item->analysis.font;
    // The font file of each run comes from its fontconfig pattern; a run with no FC_FILE adds
    // nothing.
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch) {
      files->push_back(reinterpret_cast<const char*>(file));
    }
  } while (pango_layout_iter_next_run(it));
  // Frees everything Render created, in reverse order of creation.
  pango_layout_iter_free(it);
  pango_font_description_free(desc);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(PrivateFont, PangoDrawsTheSkinFamilyFromThePackageFont) {
  KitSkinPackage package;
  ASSERT_TRUE(package.Open(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize()));
  std::vector<uint8_t> font;
  ASSERT_TRUE(package.ReadEntry("resources_vantor\\fonts\\SourceHanSansCN-Regular.ttf", &font));
  // Registers the package's font bytes; a null pointer with zero size must be refused.
  ASSERT_TRUE(KitAddFontFromMemory(font.data(), font.size()));
  EXPECT_FALSE(KitAddFontFromMemory(nullptr, 0));

  std::vector<std::string> files;
  int unknown = -1;
  Render("Source Han Sans CN", "Input cannot be empty\xEF\xBC\x81 version\xEF\xBC\x9A", &files, &unknown);
  EXPECT_EQ(unknown, 0);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    // Each run must come from a file under /proc/self/fd/, the path the test expects for a font
    // added from memory.
    EXPECT_EQ(f.rfind("/proc/self/fd/", 0), 0u) << "run drawn from " << f;
  }
  // After removal, none of the runs for "OK" may come from such a path.
  KitRemovePrivateFonts();
  files.clear();
  Render("Source Han Sans CN", "OK", &files, &unknown);
  for (const auto& f : files) EXPECT_NE(f.rfind("/proc/self/fd/", 0), 0u) << f;
}

}  // namespace
}  // namespace tolvane

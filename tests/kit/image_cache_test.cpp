// Image strings, skin paths and the image cache (no X needed).
#include <gtest/gtest.h>

#include <cairo.h>

#include "kit/image_cache.h"
#include "kit/resources.h"

namespace tolvane {
namespace {

// The cases cover a bare name, which becomes the whole key with no destination, and single- and
// double-quoted file/dest attributes. They also cover a dest with only two numbers, an extra fade
// attribute, and fractions: 1.5 and 4.9 become 1 and 4. Finally, an unterminated quote makes the
// whole text the key. Every one of these must parse.
TEST(ImageString, FileAndDestinationOrAPlainName) {
  struct Case {
    const char* text;
    const char* key;
    bool dest;
    int d[4];
  } cases[] = {
      {"a.png", "a.png", false, {0, 0, 0, 0}},
      {"file='D:\\12345' dest='0,9,148,95'", "D:\\12345", true, {0, 9, 148, 95}},
      {"file=\"../public/x.png\" dest=\"10,0,63,48\"", "../public/x.png", true, {10, 0, 63, 48}},
      {"file='x.png' dest='1,2'", "x.png", false, {0, 0, 0, 0}},  // a short dest is none
      {"file='x.png' fade='80' dest='1.5,2,3,4.9'", "x.png", true, {1, 2, 3, 4}},
      {"file='unterminated", "file='unterminated", false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    KitImageRef ref;
    EXPECT_TRUE(KitParseImageString(c.text, &ref)) << c.text;
    EXPECT_EQ(ref.key, c.key) << c.text;
    EXPECT_EQ(ref.hasDest, c.dest) << c.text;
    // Destination numbers are compared only where one is expected; otherwise ref.dest is left
    // unchecked.
    if (c.dest) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ref.dest[i], c.d[i]) << c.text;
    }
  }
  // An empty string is the one input here that fails to parse, and the ref must still read as
  // empty afterwards.
  KitImageRef ref;
  EXPECT_FALSE(KitParseImageString("", &ref));
  EXPECT_TRUE(ref.empty());
}

// Backslashes become slashes, and "." and empty segments drop out. A ".." removes the segment
// before it, or is dropped when there is none. A trailing slash is trimmed.
TEST(ImageString, PathsNormalise) {
  EXPECT_EQ(KitNormalisePath("basic/../public/x.png"), "public/x.png");
  EXPECT_EQ(KitNormalisePath("menu\\./a.png"), "menu/a.png");
  EXPECT_EQ(KitNormalisePath("../../x.png"), "x.png") << "no climbing out of the root";
  EXPECT_EQ(KitNormalisePath("a//b/"), "a/b");
}

// Flushing first makes pending drawing reach the data. Cairo image pixels are native 32-bit words,
// so the value reads as 0xAARRGGBB.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

// Each stored row is 8 bytes: two BGRA pixels. When bottom-up, the first stored row lands at y=1.
// Red at alpha 0x80 premultiplies to 0xFF*0x80/0xFF = 0x80, giving 0x80800000.
TEST(ImageFromBitmap, BottomUpBgraBecomesPremultipliedRows) {
  // 2x2: bottom row (stored first) blue opaque, red half transparent; top row green, white.
  const uint8_t bgra[] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0x80,
                          0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  cairo_surface_t* s = KitImageFromBitmap(bgra, 2, 2, 8, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(PixelAt(s, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(s, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(s, 0, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(s, 1, 1), 0x80800000u);
  cairo_surface_destroy(s);

  // Top-down keeps the stored order, so the first stored pixel, opaque blue, is at (0,0).
  cairo_surface_t* top_down = KitImageFromBitmap(bgra, 2, 2, 8, false);
  ASSERT_NE(top_down, nullptr);
  EXPECT_EQ(PixelAt(top_down, 0, 0), 0xFF0000FFu);
  cairo_surface_destroy(top_down);

  // A stride of 4 cannot hold two 4-byte pixels; zero width and null data are refused the same
  // way.
  EXPECT_EQ(KitImageFromBitmap(bgra, 2, 2, 4, true), nullptr) << "stride shorter than a row";
  EXPECT_EQ(KitImageFromBitmap(bgra, 0, 2, 8, true), nullptr);
  EXPECT_EQ(KitImageFromBitmap(nullptr, 2, 2, 8, true), nullptr);
}

TEST(ImageCache, NamesInTheCacheComeBeforeFilesAndMissingFilesAreNull) {
  KitCloseSkinPackage();
  KitSetResourceRoot(std::string(TOLVANE_SOURCE_DIR) + "/tests/kit/fixtures");
  // "demo" plus "../public/pic.png" normalises to public/pic.png, the same entry that ("public",
  // "pic.png") finds.
  cairo_surface_t* pic = KitLookupImage("demo", "../public/pic.png");
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(pic), 48);
  EXPECT_EQ(KitLookupImage("public", "pic.png"), pic) << "one entry per file";
  EXPECT_EQ(KitLookupImage("demo", "no_such.png"), nullptr);
  // An animation shows its first frame.
  cairo_surface_t* gif = KitLookupImage("demo", "../public/anim.gif");
  // The GIF's first frame has opaque red at its top-left.
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(PixelAt(gif, 0, 0), 0xFFFF0000u);

  const uint8_t one[] = {1, 2, 3, 0xFF};
  // BGRA bytes 1, 2, 3, 0xFF read back as ARGB 0xFF030201.
  cairo_surface_t* bitmap = KitImageFromBitmap(one, 1, 1, 4, true);
  KitAddImageToCache("D:\\12345", bitmap);
  cairo_surface_destroy(bitmap);  // the cache holds its own reference
  // The skin directory does not stop a lookup from finding this key under its exact text.
  cairo_surface_t* found = KitLookupImage("demo", "D:\\12345");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(PixelAt(found, 0, 0), 0xFF030201u);
  // A cached name shadows a file of the same name.
  cairo_surface_t* two = KitImageFromBitmap(one, 1, 1, 4, true);
  KitAddImageToCache("public/pic.png", two);
  cairo_surface_destroy(two);
  // With an empty skin directory the key stands as given, and the cached 1-pixel image wins over
  // the 48-pixel file.
  EXPECT_EQ(cairo_image_surface_get_width(KitLookupImage("", "public/pic.png")), 1);
  KitRemoveImageFromCache("D:\\12345");
  EXPECT_EQ(KitLookupImage("demo", "D:\\12345"), nullptr);
  // Clearing keeps these entries from reaching later tests.
  KitClearImageCache();
}

TEST(ImageCache, DoubleSizeDrawingsAtLargeScales) {
  // The @2x goes before the file name's extension. A dot in a directory, as in "a.b", is not an
  // extension, so "x" just gains @2x.
  EXPECT_EQ(KitDoubleSizeImagePath("basic/bell.png"), "basic/bell@2x.png");
  EXPECT_EQ(KitDoubleSizeImagePath("../public/a.b/x"), "../public/a.b/x@2x");
  KitCloseSkinPackage();
  KitSetResourceRoot(std::string(TOLVANE_SOURCE_DIR) + "/resources/themes/default");
  struct Case {
    int scale;
    const char* key;
    // Scales 100 and 125 keep the normal drawing; 150 and above switch to the double-size one.
    int factor;  // of the 100 % drawing's width
  } cases[] = {
      {100, "bell.png", 1}, {125, "bell.png", 1}, {150, "bell.png", 2},
      {200, "bell.png", 2}, {200, "../public/icon/tray.png", 2},
  };
  for (const auto& c : cases) {
    cairo_surface_t* normal = KitLookupImageAtScale("basic", c.key, 100);
    cairo_surface_t* image = KitLookupImageAtScale("basic", c.key, c.scale);
    ASSERT_NE(normal, nullptr) << c.key;
    ASSERT_NE(image, nullptr) << c.key << " at " << c.scale;
    EXPECT_EQ(cairo_image_surface_get_width(image),
              c.factor * cairo_image_surface_get_width(normal))
        << c.key << " at " << c.scale;
  }
  // Without a double-size drawing the normal one serves every scale.
  KitSetResourceRoot(std::string(TOLVANE_SOURCE_DIR) + "/tests/kit/fixtures");
  // At 200 % the fixture picture is returned at its own 48-pixel width, not scaled up.
  EXPECT_EQ(cairo_image_surface_get_width(KitLookupImageAtScale("demo", "../public/pic.png", 200)),
            48);
  // Later tests start with no cached images from this root.
  KitClearImageCache();
}

}  // namespace
}  // namespace tolvane

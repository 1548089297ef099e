// What the cursor thread puts on the wire: where the pointer is in the picture's terms,
// and the cursor image.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"
#include "engine/companions/cast_cursor_geometry.h"
#include "engine/companions/cursor_position.h"
#include "engine/displays/display_manager.h"
#include "engine/companions/cursor_shape_buffer.h"
#include "link/byte_order.h"
#include "tests/support/fake_display_config.h"

namespace tolvane {
namespace {

CursorGeometry Desktop() {
  CursorGeometry g;
  g.primaryWidth = 1920;
  g.primaryHeight = 1080;
  return g;
}

struct MapCase {
  const char* name;
  CursorGeometry geometry;
  int rootX, rootY, clientX, clientY;
  bool sent;
  CursorPosition expected;
};

CursorGeometry With(CursorGeometry g, void (*edit)(CursorGeometry&)) {
  edit(g);
  return g;
}

TEST(CursorPositionTest, MapsThePointerByWhatIsCast) {
  const CursorGeometry window = With(Desktop(), [](CursorGeometry& g) {
    g.window = 0x400001;
    g.captureWidth = 2000;  // a client area larger than the output bound: the picture is
    g.captureHeight = 1200; // scaled, the reference stays the client size
  });
  const CursorGeometry extend = With(Desktop(), [](CursorGeometry& g) {
    g.extend = true;
    g.virtualWidth = 1280;
    g.virtualHeight = 720;
    g.monitorWidth = 1280;
    g.monitorX = 1920;  // right of the primary
  });
  const CursorGeometry beyond_second = With(extend, [](CursorGeometry& g) {
    g.monitorX = 3840;  // a second 1920-wide screen lies between
    g.monitorY = 100;
  });
  const CursorGeometry extend_resized = With(extend, [](CursorGeometry& g) {
    g.virtualWidth = 1920;  // the monitor grew since the capture size was taken
    g.virtualHeight = 1080;
  });
  const CursorGeometry offset = With(Desktop(), [](CursorGeometry& g) {
    g.primaryX = 100;
    g.primaryY = 50;
  });
  const CursorGeometry extend_unknown = With(extend, [](CursorGeometry& g) { g.monitorWidth = 0; });
  const std::vector<MapCase> cases = {
      {"desktop", Desktop(), 300, 400, 0, 0, true, {300, 400, 1920, 1080}},
      {"desktop top row", Desktop(), 300, 0, 0, 0, false, {}},
      {"primary not at the origin", offset, 400, 450, 0, 0, true, {300, 400, 1920, 1080}},
      {"window, left of the client area", window, 80, 300, -20, 40, true, {-20, 40, 2000, 1200}},
      {"window, top row of the client", window, 500, 300, 10, 0, false, {}},
      {"extend, on the virtual monitor", extend, 2560, 300, 0, 0, true, {640, 300, 1280, 720}},
      {"extend, on the primary", extend, 1000, 300, 0, 0, false, {}},
      {"extend, last primary column", extend, 1919, 300, 0, 0, false, {}},
      // The panel counts the primary's width as its own, as it always has.
      {"extend, x at the primary's width", extend, 1920, 300, 0, 0, false, {}},
      {"extend, next column", extend, 1921, 300, 0, 0, true, {1, 300, 1280, 720}},
      {"extend, resized monitor", extend_resized, 2560, 300, 0, 0, true, {960, 300, 1920, 1080}},
      {"extend, capture width unknown", extend_unknown, 2560, 300, 0, 0, false, {}},
      {"extend, on the screen between", beyond_second, 2560, 300, 0, 0, false, {}},
      {"extend, beyond the screen between", beyond_second, 4480, 400, 0, 0, true, {640, 300, 1280, 720}},
  };
  for (const MapCase& c : cases) {
    CursorPosition got{-1, -1, -1, -1};
    const int refW = c.geometry.primaryWidth, refH = c.geometry.primaryHeight;
    EXPECT_EQ(MapCursorPosition(c.geometry, refW, refH, c.rootX, c.rootY, c.clientX, c.clientY, &got),
              c.sent)
        << c.name;
    if (c.sent) {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  CursorPosition got;
  EXPECT_FALSE(MapCursorPosition(Desktop(), 0, 0, 10, 10, 0, 0, &got)) << "no reference yet";
}

TEST(CursorPositionTest, RecordIsFourLittleEndianInts) {
  uint8_t out[kCursorPositionSize];
  WriteCursorPosition(out, {-20, 0x01020304, 1280, 720});
  const uint8_t expected[] = {0xEC, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                              0x00, 0x05, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(expected, expected + 16));
}

TEST(CursorShapeTest, HeaderAndStraightBgraPixels) {
  CursorShapeBuffer shape;
  const CursorImageInfo info{48, 48, 5, 7, 1};
  uint32_t* src = shape.source_pixels();
  for (int i = 0; i < 48 * 48; ++i) src[i] = 0xFF102030u;
  src[1] = 0x80400000u;  // half-transparent red, premultiplied: straight 0x80800000
  src[2] = 0x00000000u;  // transparent
  ASSERT_TRUE(shape.Build(info));
  ASSERT_EQ(shape.size(), 32u + 9216u);
  const uint8_t* p = shape.data();
  const uint32_t header[] = {1, 5, 7, 48, 48, 9216, 32, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wire::ReadLe32(p + 4 * i), header[i]) << "field " << i;
  const uint8_t* px = p + 32;
  EXPECT_EQ(std::vector<uint8_t>(px, px + 12),
            (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x00, 0x00, 0x80, 0x80, 0, 0, 0, 0}));
  EXPECT_EQ(wire::ReadLe32(px + 4 * (48 * 48 - 1)), 0xFF102030u);
}

TEST(CursorShapeTest, TransparentWhiteBecomesOpaqueWhiteInTheSquare) {
  CursorShapeBuffer shape;
  uint32_t* src = shape.source_pixels();
  for (int i = 0; i < 8 * 4; ++i) src[i] = 0x00FFFFFFu;
  ASSERT_TRUE(shape.Build({8, 4, 0, 0, 1}));
  const uint8_t* px = shape.data() + 32;
  EXPECT_EQ(wire::ReadLe32(px), 0xFFFFFFFFu);
  EXPECT_EQ(wire::ReadLe32(px + 4 * 15), 0xFFFFFFFFu) << "last of the first 4 x 4";
  EXPECT_EQ(wire::ReadLe32(px + 4 * 16), 0x00FFFFFFu) << "beyond side x side";
}

TEST(CursorShapeTest, OversizeOrEmptyCursorKeepsThePreviousPayload) {
  CursorShapeBuffer shape;
  ASSERT_TRUE(shape.Build({16, 16, 1, 1, 1}));
  const std::vector<uint8_t> before(shape.data(), shape.data() + shape.size());
  for (const CursorImageInfo& bad : {CursorImageInfo{201, 10, 0, 0, 2}, CursorImageInfo{10, 201, 0, 0, 2},
                                     CursorImageInfo{0, 0, 0, 0, 2}}) {
    EXPECT_FALSE(shape.Build(bad)) << bad.width << "x" << bad.height;
  }
  EXPECT_EQ(std::vector<uint8_t>(shape.data(), shape.data() + shape.size()), before);
  EXPECT_TRUE(shape.Build({200, 200, 0, 0, 3}));
  EXPECT_EQ(shape.size(), CursorShapeBuffer::kCapacity);
}

TEST(CursorShapeTest, Unpremultiply) {
  EXPECT_EQ(UnpremultiplyArgb(0xFF123456u), 0xFF123456u);
  EXPECT_EQ(UnpremultiplyArgb(0x00000000u), 0x00000000u);
  EXPECT_EQ(UnpremultiplyArgb(0x80808080u), 0x80FFFFFFu);
  EXPECT_EQ(UnpremultiplyArgb(0x40FF0000u), 0x40FF0000u) << "out-of-range input is clamped";
}

// The geometry the program builds: the virtual monitor is 1280 wide now, while the
// capture took its size when it was 1920 wide; positions scale from one to the other.
TEST(CastCursorGeometry, ExtendedScaleComesFromTheMonitorNowAndTheCaptureThen) {
  auto config = std::make_shared<test::FakeDisplayConfig>(std::vector<test::FakeDisplayConfig::Output>{
      test::FakeDisplayConfig::Lit("HDMI-1", 1, {0, 0, 1920, 1080}, true),
      test::FakeDisplayConfig::Lit("VIRTUAL-1", 2, {1920, 0, 1280, 720})});
  DisplayManager displays(config, "VIRTUAL-1");
  ScreenRecoder recorder(nullptr, nullptr);
  recorder.monitorWidth = 1920;
  recorder.monitorHeight = 1080;
  Engine().shareType = SHARE_EXTEND;
  CastCursorGeometry geometry(recorder, displays);
  geometry.NewRun();
  Rect monitor;
  ASSERT_TRUE(displays.VirtualMonitorRect(&monitor));  // as the capture asks each picture
  const CursorGeometry g = geometry.Current();
  Engine().shareType = SHARE_MIRROR;
  EXPECT_TRUE(g.extend);
  EXPECT_EQ(g.primaryWidth, 1920);
  EXPECT_EQ(g.virtualWidth, 1280);
  EXPECT_EQ(g.virtualHeight, 720);
  EXPECT_EQ(g.monitorWidth, 1920);
  EXPECT_EQ(g.monitorX, 1920);
  EXPECT_EQ(g.monitorY, 0);
  CursorPosition p;
  ASSERT_TRUE(MapCursorPosition(g, 1920, 1080, 1920 + 960, 300, 0, 0, &p));
  EXPECT_EQ(p, (CursorPosition{640, 300, 1280, 720}));
  EXPECT_TRUE(geometry.ConsumeRestarted());
  EXPECT_FALSE(geometry.ConsumeRestarted());
}

}  // namespace
}  // namespace tolvane

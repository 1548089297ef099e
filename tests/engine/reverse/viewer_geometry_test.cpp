#include "engine/reverse/viewer_geometry.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

struct LetterboxCase {
  const char* name;
  int viewerW, viewerH, winW, winH;
  PictureRect expected;
};

TEST(ViewerGeometry, LetterboxFitsThePictureOnEitherAxis) {
  const LetterboxCase cases[] = {
      {"same size", 1440, 810, 1440, 810, {0, 0, 1440, 810}},
      {"wider window: bars left and right", 1440, 810, 1920, 1057, {20, 0, 1879, 1057}},
      {"taller window: bars above and below", 1440, 810, 1440, 1000, {0, 95, 1440, 810}},
      {"portrait picture", 556, 990, 1000, 990, {222, 0, 556, 990}},
      {"minimised", 1440, 810, 0, 0, {0, 0, 0, 0}},
      {"one pixel wide", 1440, 810, 1, 1000, {0, 500, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Letterbox(c.viewerW, c.viewerH, c.winW, c.winH), c.expected) << c.name;
  }
  EXPECT_TRUE(Letterbox(1440, 810, 0, 0).Empty());
  EXPECT_TRUE(Letterbox(1440, 810, 1, 1000).Empty());
}

struct MapCase {
  const char* name;
  int px, py;
  bool inside;
  PanelPoint panel;
};

// Panel 1920 x 1080 shown at 1440 x 810 in a window resized to 1920 x 1057.
TEST(ViewerGeometry, PointerMappingWithBarsLeftAndRight) {
  PointerMapping m(1920, 1080, 1440, 810);
  m.SetRect(Letterbox(1440, 810, 1920, 1057));
  const MapCase cases[] = {
      {"picture origin", 20, 0, true, {0, 0}},
      {"middle", 960, 528, true, {960, 538}},
      {"far corner is on the picture", 1899, 1057, true, {1920, 1080}},
      {"left bar: pulled onto the edge", 10, 500, false, {0, 510}},
      {"right bar", 1910, 0, false, {1920, 0}},
      {"outside the window (a drag)", -300, 5000, false, {0, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.Inside(c.px, c.py), c.inside) << c.name;
    EXPECT_EQ(m.Map(c.px, c.py), c.panel) << c.name;
  }
}

TEST(ViewerGeometry, PointerMappingAtTheOpeningSize) {
  PointerMapping landscape(1920, 1080, 1440, 810);
  landscape.SetRect(Letterbox(1440, 810, 1440, 810));
  EXPECT_EQ(landscape.Map(720, 405), (PanelPoint{960, 540}));

  PointerMapping taller(1920, 1080, 1440, 810);
  taller.SetRect(Letterbox(1440, 810, 1440, 1000));
  EXPECT_FALSE(taller.Inside(720, 94));
  EXPECT_TRUE(taller.Inside(720, 95));
  EXPECT_EQ(taller.Map(720, 500), (PanelPoint{960, 540}));

  PointerMapping portrait(1080, 1920, 556, 990);
  portrait.SetRect(Letterbox(556, 990, 556, 990));
  EXPECT_EQ(portrait.Map(278, 495), (PanelPoint{540, 960}));
  EXPECT_EQ(portrait.Map(556, 990), (PanelPoint{1080, 1920}));
}

TEST(ViewerGeometry, EmptyRectangleMapsWithoutDividing) {
  PointerMapping m(1920, 1080, 1440, 810);
  m.SetRect(Letterbox(1440, 810, 0, 0));
  EXPECT_EQ(m.Map(10, 10), (PanelPoint{0, 0}));
}

TEST(ViewerGeometry, OverlaySitsInTheLowerLeftCornerAndScales) {
  EXPECT_EQ(OverlayRect(810, 1.0f), (PictureRect{5, 755, 50, 50}));
  EXPECT_EQ(OverlayRect(810, 1.5f), (PictureRect{7, 727, 75, 75}));
  EXPECT_TRUE(Contains(OverlayRect(810, 1.0f), 5, 755));
  EXPECT_TRUE(Contains(OverlayRect(810, 1.0f), 54, 804));
  EXPECT_FALSE(Contains(OverlayRect(810, 1.0f), 55, 780));
  EXPECT_FALSE(Contains(OverlayRect(810, 1.0f), 30, 805));
}

}  // namespace
}  // namespace tolvane

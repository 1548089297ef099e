// The points a full-screen window must cover, with a panel along each edge.
#include <gtest/gtest.h>

#include "platform/x11/foreground_window.h"

namespace tolvane {
namespace {

TEST(FullScreenCornersTest, WorkAreaLeavesThePanelOut) {
  const ScreenRect monitor{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ScreenRect work;
    int left, top, right, bottom;
  } cases[] = {
      {"no panel", {0, 0, 1920, 1080}, 0, 0, 1919, 1079},
      {"panel left, 62 wide", {62, 0, 1858, 1080}, 62, 0, 1919, 1079},
      {"panel bottom", {0, 0, 1920, 1040}, 0, 0, 1919, 1039},
      {"panel top", {0, 40, 1920, 1040}, 0, 40, 1919, 1079},
      {"panel right", {0, 0, 1860, 1080}, 0, 0, 1859, 1079},
      {"work area spans two monitors", {0, 0, 3840, 1080}, 0, 0, 1919, 1079},
      {"work area elsewhere", {4000, 0, 100, 100}, 0, 0, 1919, 1079},
  };
  for (const Case& c : cases) {
    ScreenPoint p[4];
    FullScreenCorners(monitor, c.work, p);
    EXPECT_EQ(p[0].x, c.left) << c.name;
    EXPECT_EQ(p[0].y, c.top) << c.name;
    EXPECT_EQ(p[1].x, c.right) << c.name;
    EXPECT_EQ(p[1].y, c.top) << c.name;
    EXPECT_EQ(p[2].x, c.left) << c.name;
    EXPECT_EQ(p[2].y, c.bottom) << c.name;
    EXPECT_EQ(p[3].x, c.right) << c.name;
    EXPECT_EQ(p[3].y, c.bottom) << c.name;
  }
  ScreenPoint p[4];
  FullScreenCorners({1920, 100, 1280, 720}, {0, 0, 3840, 1080}, p);
  EXPECT_EQ(p[0].x, 1920);
  EXPECT_EQ(p[3].x, 3199);
  EXPECT_EQ(p[3].y, 819);
}

}  // namespace
}  // namespace tolvane

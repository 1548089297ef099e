// The rounded window region (no X needed).
#include <gtest/gtest.h>

#include <cairo.h>

#include "kit/window_shape.h"

namespace tolvane {
namespace {

TEST(WindowShape, RoundedRegionCutsTheCornersOnly) {
  cairo_region_t* r = KitRoundedRegion(100, 60, 10, 10);
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{0, 0, false},  {99, 0, false}, {0, 59, false}, {99, 59, false}, {1, 1, false},
               {10, 0, true},  {0, 10, true},  {50, 30, true},  {89, 59, true},  {99, 49, true},
               {4, 4, true},   {95, 95, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cairo_region_contains_point(r, c.x, c.y), c.in) << c.x << "," << c.y;
  }
  cairo_region_destroy(r);

  cairo_region_t* square = KitRoundedRegion(20, 20, 0, 5);
  EXPECT_TRUE(cairo_region_contains_point(square, 0, 0));
  cairo_region_destroy(square);
  // Radii larger than half the size are clamped, and an empty size is an empty region.
  cairo_region_t* pill = KitRoundedRegion(20, 10, 50, 50);
  EXPECT_TRUE(cairo_region_contains_point(pill, 10, 5));
  EXPECT_FALSE(cairo_region_contains_point(pill, 0, 0));
  cairo_region_destroy(pill);
  cairo_region_t* none = KitRoundedRegion(0, 10, 2, 2);
  EXPECT_TRUE(cairo_region_is_empty(none));
  cairo_region_destroy(none);
}

}  // namespace
}  // namespace tolvane

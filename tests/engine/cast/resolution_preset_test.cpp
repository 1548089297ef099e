#include "engine/cast/resolution_preset.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ResolutionPreset, Table) {
  struct Case {
    int w, h, preset, step, current;
    bool set_size; int ew, eh, efps;
  };
  const Case cases[] = {
      // preset 0: given size, rate step
      {0, 0, 0, -1, 20, false, 0, 0, 15},
      {1280, 720, 0, 0, 20, true, 1280, 720, 20},
      {1280, 0, 0, 0, 20, false, 1280, 0, 20},  // a side below 1 skips the size
      {800, 600, 0, -2, 20, true, 800, 600, 25},
      {800, 600, 0, -2, 28, true, 800, 600, 30},  // capped at 30
      {800, 600, 0, 12, 20, true, 800, 600, 12},
      {800, 600, 0, 60, 20, true, 800, 600, 30},
      {0, 0, 0, -1, 5, false, 0, 0, 1},  // never 0: the interval is 1000 / fps
      // presets 1..5 ignore the step
      {0, 0, 1, 25, 20, true, 1280, 720, 10},
      {0, 0, 2, -1, 20, true, 1280, 720, 10},
      {0, 0, 3, 25, 20, true, 1600, 900, 10},
      {0, 0, 4, 0, 20, true, 1600, 900, 15},
      {0, 0, 5, 0, 10, true, 1920, 1080, 20},
      // any other value behaves like 5
      {0, 0, 9, 0, 10, true, 1920, 1080, 20},
      {0, 0, -7, 3, 10, true, 1920, 1080, 20},
  };
  for (const auto& c : cases) {
    const PresetPlan p = PlanResolutionPreset(c.w, c.h, c.preset, c.step, c.current);
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " step " << c.step);
    EXPECT_EQ(p.set_size, c.set_size);
    if (c.set_size) {
      EXPECT_EQ(p.width, c.ew);
      EXPECT_EQ(p.height, c.eh);
    }
    EXPECT_EQ(p.fps, c.efps);
  }
}

}  // namespace
}  // namespace tolvane

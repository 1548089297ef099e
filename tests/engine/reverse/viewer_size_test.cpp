#include <gtest/gtest.h>

#include "engine/reverse/viewer_size.h"

namespace tolvane {
namespace {

struct Case {
  int panelW, panelH, screenW, screenH, wantW, wantH;
};

TEST(ViewerSize, PublishedTable) {
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 1440, 810},  {3840, 2160, 1920, 1080, 1440, 810},
      {1080, 1920, 1920, 1080, 556, 990},   {1080, 1080, 1920, 1080, 990, 990},
      {1920, 1080, 1366, 768, 1024, 576},   {1080, 1920, 1366, 768, 378, 672},
      {1080, 1920, 1280, 800, 394, 700},  // below 960 lines: 7/8 of the height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.panelW << "x" << c.panelH << " on " << c.screenW << "x"
                                    << c.screenH);
    const PictureSize s = ViewerSize(c.panelW, c.panelH, c.screenW, c.screenH);
    EXPECT_EQ(s, (PictureSize{c.wantW, c.wantH}));
    EXPECT_EQ(s.width % 2, 0);
    EXPECT_EQ(s.height % 2, 0);
    // Applying the rule to its own result changes nothing (the viewer re-runs it).
    EXPECT_EQ(ViewerSize(s.width, s.height, c.screenW, c.screenH), s);
  }
}

TEST(ViewerSize, NoSizeForEmptyInput) {
  EXPECT_EQ(ViewerSize(0, 1080, 1920, 1080), PictureSize{});
  EXPECT_EQ(ViewerSize(1920, 1080, 0, 0), PictureSize{});
}

}  // namespace
}  // namespace tolvane

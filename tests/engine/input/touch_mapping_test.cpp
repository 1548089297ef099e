// Where a touch on the panel's picture lands on this desktop, for every mode.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "engine/base/engine_states.h"
#include "engine/input/touch_mapping.h"

namespace tolvane {
namespace {

struct MappingCase {
  std::string name;
  TouchMappingContext context;
  int x, y;
  bool mapped;
  int sx, sy;
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

TouchMappingContext Desktop(InjectionGeometry g, int mode = TRANSPORT_NETWORK, int share = SHARE_MIRROR) {
  TouchMappingContext c;
  c.transportMode = mode;
  c.shareType = share;
  c.geometry = g;
  return c;
}

TouchMappingContext DongleDpIn(const InjectionGeometry& g, int flag, int r0, int r1, int r2, int r3) {
  TouchMappingContext c;
  c.transportMode = TRANSPORT_DONGLE_DP;
  c.panelMapping = flag;
  c.panelRect[0] = r0;
  c.panelRect[1] = r1;
  c.panelRect[2] = r2;
  c.panelRect[3] = r3;
  c.geometry = g;
  return c;
}

// A primary at the root's corner and no virtual monitor up: the extended side starts at
// its right edge.
TouchMappingContext DongleDp(int sw, int sh, int flag, int r0, int r1, int r2, int r3) {
  InjectionGeometry g;
  g.primaryWidth = sw;
  g.primaryHeight = sh;
  g.monitorX = sw;
  return DongleDpIn(g, flag, r0, r1, r2, r3);
}

//                        W     H     CW    CH    MW    MH  px  py  SW    SH   mx    my
const InjectionGeometry kQhd{1920, 1080, 2560, 1440, 0, 0, 0, 0, 2560, 1440};
const InjectionGeometry kExtended{1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 1920, 0};
const InjectionGeometry kSmallExtended{1280, 720, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 1920, 0};
const InjectionGeometry kLaptop{1920, 1080, 1366, 768, 0, 0, 0, 0, 1366, 768};
const InjectionGeometry kOffsetPrimary{1920, 1080, 1920, 1080, 1920, 1080, 100, 50, 1920, 1080, 2020, 50};
// A second physical screen right of the primary: the virtual monitor comes after it.
const InjectionGeometry kBeyondASecondScreen{1280, 720, 1280, 720, 1280, 720, 0, 0, 1920, 1080, 3840, 0};
// The virtual monitor placed level with nothing, below the others.
const InjectionGeometry kMonitorBelow{1280, 720, 1280, 720, 1280, 720, 0, 0, 1920, 1080, 200, 1080};
const InjectionGeometry kNoPicture{0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 1080};

class TouchMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(TouchMapping, LandsWhereThePictureShowsIt) {
  const MappingCase& c = GetParam();
  int sx = -7, sy = -7;
  ASSERT_EQ(MapTouchToScreen(c.context, c.x, c.y, &sx, &sy), c.mapped);
  if (c.mapped) {
    EXPECT_EQ(sx, c.sx);
    EXPECT_EQ(sy, c.sy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TouchMapping,
    testing::Values(
        MappingCase{"DesktopCastScaledDown", Desktop(kQhd), 960, 540, true, 1280, 720},
        MappingCase{"IntegerArithmeticTruncates", Desktop(kLaptop), 1000, 500, true, 711, 355},
        MappingCase{"DongleModeMapsLikeTheNetwork", Desktop(kQhd, TRANSPORT_DONGLE), 960, 540, true, 1280, 720},
        MappingCase{"ExtendedMonitorRightOfPrimary", Desktop(kExtended, TRANSPORT_NETWORK, SHARE_EXTEND), 100, 100,
                    true, 2020, 100},
        MappingCase{"ExtendedSinglePrecisionTruncates", Desktop(kSmallExtended, TRANSPORT_NETWORK, SHARE_EXTEND), 1,
                    1, true, 1921, 1},
        MappingCase{"PrimaryAwayFromTheRootOrigin", Desktop(kOffsetPrimary), 960, 540, true, 1060, 590},
        MappingCase{"ExtendedBesideAnOffsetPrimary", Desktop(kOffsetPrimary, TRANSPORT_NETWORK, SHARE_EXTEND), 10,
                    10, true, 2030, 60},
        MappingCase{"ExtendedBeyondASecondScreen", Desktop(kBeyondASecondScreen, TRANSPORT_NETWORK, SHARE_EXTEND),
                    640, 360, true, 4480, 360},
        MappingCase{"ExtendedBelowThePrimary", Desktop(kMonitorBelow, TRANSPORT_DONGLE, SHARE_EXTEND), 10, 20,
                    true, 210, 1100},
        MappingCase{"MirrorIgnoresTheMonitorsPlace", Desktop(kBeyondASecondScreen), 640, 360, true, 640, 360},
        MappingCase{"DpPictureAsTallAsTheScreen", DongleDp(1920, 1080, 0, 1920, 1080, 1920, 1080), 960, 540, true,
                    960, 540},
        MappingCase{"DpPictureHalfTheScreen", DongleDp(1920, 1080, 0, 1920, 1080, 1920, 540), 960, 540, true, 1920,
                    1080},
        MappingCase{"DpFourByThreeScreenCentresThePicture", DongleDp(1024, 768, 0, 1024, 768, 1024, 768), 960, 540,
                    true, 789, 540},
        MappingCase{"DpExtendedDesktop", DongleDp(1920, 1080, 1, 1920, 1080, 960, 540), 100, 100, true, 2120, 200},
        MappingCase{"DpExtendedBeyondASecondScreen", DongleDpIn(kBeyondASecondScreen, 1, 1280, 720, 1280, 720),
                    640, 360, true, 4480, 360},
        MappingCase{"DpExtendedBelowThePrimary", DongleDpIn(kMonitorBelow, 1, 1280, 720, 1280, 720), 10, 20, true,
                    210, 1100},
        MappingCase{"DpMirrorIgnoresTheMonitorsPlace", DongleDpIn(kBeyondASecondScreen, 0, 1920, 1080, 1920, 1080),
                    960, 540, true, 960, 540},
        MappingCase{"LeftEdgeDropped", Desktop(kQhd), 0, 540, false, 0, 0},
        MappingCase{"TopEdgeDropped", Desktop(kQhd), 960, 0, false, 0, 0},
        MappingCase{"NegativeDropped", Desktop(kQhd), -5, 540, false, 0, 0},
        MappingCase{"WindowCastDropped", Desktop(kQhd, TRANSPORT_NETWORK, SHARE_WINDOW), 960, 540, false, 0, 0},
        MappingCase{"NoPictureSizeYetDropped", Desktop(kNoPicture), 960, 540, false, 0, 0},
        MappingCase{"NoPictureSizeExtendedDropped", Desktop(kNoPicture, TRANSPORT_NETWORK, SHARE_EXTEND), 9, 9,
                    false, 0, 0},
        MappingCase{"DpRectWithoutR0Dropped", DongleDp(1920, 1080, 1, 0, 1080, 960, 540), 10, 10, false, 0, 0},
        MappingCase{"DpRectWithoutR1Dropped", DongleDp(1920, 1080, 0, 1920, 0, 960, 540), 10, 10, false, 0, 0},
        MappingCase{"DpRectWithoutR2Dropped", DongleDp(1920, 1080, 1, 1920, 1080, 0, 540), 10, 10, false, 0, 0},
        MappingCase{"DpRectWithoutR3Dropped", DongleDp(1920, 1080, 0, 1920, 1080, 960, 0), 10, 10, false, 0, 0},
        MappingCase{"HostileHugeIntegerPinned", Desktop(kQhd), INT_MAX, INT_MAX, true, 1 << 20, 1 << 20},
        MappingCase{"HostileHugeFloatPinned", Desktop(kExtended, TRANSPORT_NETWORK, SHARE_EXTEND), INT_MAX, INT_MAX,
                    true, 1 << 20, 1 << 20},
        MappingCase{"HostileHugeDpPinned", DongleDp(1920, 1080, 0, 1, 1, 1, 1), INT_MAX, INT_MAX, true, 1 << 20,
                    1 << 20}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

TEST(TouchMapping, TruncationSaturates) {
  EXPECT_EQ(TruncateToInt(2.9), 2);
  EXPECT_EQ(TruncateToInt(-2.9), -2);
  EXPECT_EQ(TruncateToInt(1e300), INT_MAX);
  EXPECT_EQ(TruncateToInt(-1e300), INT_MIN);
  EXPECT_EQ(TruncateToInt(0.0 / 0.0), 0);
}

}  // namespace
}  // namespace tolvane

// The device page's rules: which tile list and height for how many panels at a display
// scale, the casting-code filter and the device information line.
#include "ui/device_page_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

sockaddr_in At(const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(6666);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

TEST(DevicePageRules, TileListAndHeightFollowThePanelCountAndScale) {
  struct Case {
    size_t panels;
    int scale;
    DeviceTileList list;
    int height;
  } cases[] = {
      {0, 100, DeviceTileList::kNone, 0},   {0, 200, DeviceTileList::kNone, 0},
      {1, 100, DeviceTileList::kThree, 0},  {1, 200, DeviceTileList::kThree, 0},
      {3, 100, DeviceTileList::kThree, 0},  {3, 200, DeviceTileList::kThree, 0},
      {4, 100, DeviceTileList::kFour, 118}, {4, 200, DeviceTileList::kFour, 236},
      {5, 100, DeviceTileList::kFour, 236}, {5, 200, DeviceTileList::kFour, 472},
      {8, 100, DeviceTileList::kFour, 236}, {8, 200, DeviceTileList::kFour, 472},
      {9, 100, DeviceTileList::kFour, 354}, {9, 200, DeviceTileList::kFour, 708},
      {9, 150, DeviceTileList::kFour, 531}, {5, 125, DeviceTileList::kFour, 295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.panels) + " panels at " + std::to_string(c.scale) + " %");
    const DeviceTileLayout layout = DeviceTileLayoutFor(c.panels, c.scale);
    EXPECT_EQ(layout.list, c.list);
    EXPECT_EQ(layout.height, c.height);
  }
}

TEST(DevicePageRules, MulDivRoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(118, 125, 100), 148);  // 147.5
  EXPECT_EQ(MulDiv(-118, 125, 100), -148);
  EXPECT_EQ(MulDiv(354, 150, 100), 531);
  EXPECT_EQ(MulDiv(1, 1, 0), 0);
}

// One change event removes at most one character; what is left always goes back.
TEST(DevicePageRules, TheCodeFilterRemovesTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1a-2b!3c", "1a2b!3c"}, {"1a2b!3c", "1a2b3c"}, {"abc", "abc"},
      {"192.168.1.20", "192.168.1.20"}, {"", ""}, {" 12", "12"},
      {"A\xC3\xA9Z", "AZ"},  // a two-byte character goes whole
  };
  for (const Case& c : cases) EXPECT_EQ(FilterCodeText(c.in), c.out) << c.in;
}

TEST(DevicePageRules, TheDeviceLineNamesAListedPanelElseShowsItsAddress) {
  const std::vector<PanelListing> panels = {{At("10.0.0.5"), "10.0.0.5", "Meeting room"},
                                            {At("10.0.0.7"), "10.0.0.7", "Hall"}};
  const std::string connected = "Current connecting devices";
  EXPECT_EQ(DeviceInfoLine(connected, At("10.0.0.7"), panels),
            "Current connecting devices\xEF\xBC\x9AHall(10.0.0.7)");
  EXPECT_EQ(DeviceInfoLine(connected, At("192.168.1.20"), panels),
            "Current connecting devicesIP\xEF\xBC\x9A" "192.168.1.20");
  EXPECT_EQ(DeviceInfoLine(connected, At("127.0.0.1"), {}),
            "Current connecting devicesIP\xEF\xBC\x9A" "127.0.0.1");
}

TEST(DevicePageRules, ATypedCodeTakesTheLetterCaseOfTheAlphabet) {
  const std::string capitals = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.";
  EXPECT_EQ(CodeInAlphabetCase("k7q2zx", capitals), "K7Q2ZX");
  EXPECT_EQ(CodeInAlphabetCase("K7q2Zx", capitals), "K7Q2ZX");
  EXPECT_EQ(CodeInAlphabetCase("192.168.1.20", capitals), "192.168.1.20");
  // An alphabet of both cases keeps each as typed; one of small letters takes them.
  EXPECT_EQ(CodeInAlphabetCase("aB", "aAbB"), "aB");
  EXPECT_EQ(CodeInAlphabetCase("AB", "0123456789abcdefghijklmnopqrstuvwxyz-"), "ab");
  EXPECT_EQ(CodeInAlphabetCase("", capitals), "");
}

TEST(DevicePageRules, APanelIsNamedByItsNameAndAddressElseItsAddress) {
  const std::vector<PanelListing> panels = {{At("10.0.0.5"), "10.0.0.5", "Meeting room"}};
  EXPECT_EQ(PanelName(At("10.0.0.5"), panels), "Meeting room (10.0.0.5)");
  EXPECT_EQ(PanelName(At("127.0.0.1"), panels), "127.0.0.1");
}

}  // namespace
}  // namespace tolvane

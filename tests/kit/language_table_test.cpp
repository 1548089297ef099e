// The language file's parse rules.
#include <gtest/gtest.h>

#include <string>

#include "kit/language_table.h"

namespace tolvane {
namespace {

// One parse rule: the file's bytes, the id looked up and the text Get must return for it. An empty
// expected text stands both for a dropped line and for an absent id, since MissingId and the
// dropped-line cases all expect "".
struct Case {
  const char* name;
  std::string file;
  std::string id;
  std::string expected;
};

class LanguageRules : public testing::TestWithParam<Case> {};

// Each case loads into a fresh table, so no entry carries over between cases. The load must
// succeed even when every line of the file is dropped, as in TwoEqualsSignsDropTheLine.
TEST_P(LanguageRules, Lookup) {
  const Case& c = GetParam();
  KitLanguageTable table;
  ASSERT_TRUE(table.LoadFromMemory(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()));
  EXPECT_EQ(table.Get(c.id), c.expected);
}

// The last argument names each generated test after its case's name, so every name must be unique
// and made only of characters gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(
    Kit, LanguageRules,
    testing::Values(
        Case{"Plain", "A=Alpha\n", "A", "Alpha"},
        Case{"SpacesAndControlCodesTrimmed", "  \t A \x01= \x1D Alpha beta \t \n", "A", "Alpha beta"},
        Case{"CrLfLineEnds", "A=Alpha\r\nB=Beta\r\n", "B", "Beta"},
        Case{"LastLineWithoutNewline", "A=Alpha\nB=Beta", "B", "Beta"},
        Case{"EmptyLinesSkipped", "\n\r\n   \nA=Alpha\n\n", "A", "Alpha"},
        Case{"TwoEqualsSignsDropTheLine", "A=x=y\n", "A", ""},
        Case{"NoEqualsSignDropsTheLine", "A Alpha\n", "A", ""},
        Case{"SemicolonInIdDropsTheLine", "A;B=Alpha\n", "A;B", ""},
        Case{"CommentLineDropped", ";A=Alpha\n", ";A", ""},
        Case{"SemicolonInTextKept", "A=one; two\n", "A", "one; two"},
        Case{"LaterDuplicateWins", "A=first\nA=second\n", "A", "second"},
        Case{"DroppedDuplicateDoesNotOverride", "A=first\nA=x=y\n", "A", "first"},
        Case{"ByteOrderMarkSkipped", "\xEF\xBB\xBF" "A=Alpha\r\n", "A", "Alpha"},
        Case{"EscapedNewLines", "A=one\\ntwo\\rthree\n", "A", "one\ntwo\rthree"},
        Case{"OtherBackslashesKept", "A=C:\\temp\\x\n", "A", "C:\\temp\\x"},
        Case{"FullWidthText", "A=Input cannot be empty\xEF\xBC\x81\n", "A", "Input cannot be empty\xEF\xBC\x81"},
        Case{"MissingId", "A=Alpha\n", "B", ""},
        Case{"EmptyText", "A=\n", "A", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The texts themselves are checked against the windows in tests/app/skin_package_x11_test.
TEST(LanguageTable, TheShippedFileLoadsFromDisk) {
  KitLanguageTable table;
  ASSERT_TRUE(table.LoadFile(std::string(TOLVANE_SOURCE_DIR) + "/resources/lang/en_US/gdstrings.ini"));
  // A lower bound rather than an exact count, so adding entries to the shipped file keeps this
  // passing.
  EXPECT_GE(table.Size(), 61u);
  EXPECT_EQ(table.Get("STRING_REFUSE"), "Cancel");
  EXPECT_EQ(table.Get("STRID_TV_MIRROR_CLOSE_FIRST"), "Please turn off reverse projection first\xEF\xBC\x81");
  // The table keeps printf markers as written; "%%" is not collapsed.
  EXPECT_EQ(table.Get("STRID_ABOUT_DOWNLOAD_PERCENT"), "%d%%");
  EXPECT_FALSE(table.Get("STRID_NOT_SUPPORTED").empty());
  // A missing file makes LoadFile return false.
  EXPECT_FALSE(table.LoadFile("/nonexistent/gdstrings.ini"));
}

}  // namespace
}  // namespace tolvane

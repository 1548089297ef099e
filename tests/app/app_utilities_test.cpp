#include "app/app_utilities.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvane {
namespace {

TEST(AppUtilities, VersionPacking) {
  EXPECT_EQ(PackVersion(1, 0, 218, 0), 0x0100DA00u);
  EXPECT_EQ(PackVersion(0x1FF, 0x102, 0x3FF, 0x101), 0xFF02FF01u);  // low bytes only
  EXPECT_EQ(GetAppVersion(), 0x0100DA00u);
}

// Whatever kernel runs: a 6.x release must not read as an old system in the checks.
TEST(AppUtilities, OsVersionIsTheNewestSystemTheChecksKnow) {
  EXPECT_EQ(GetOsVersion(), 0x0A00u);
  static_assert(GetOsVersion() > 0x0602, "window captures take the full-content path");
}

TEST(AppUtilities, LookupStringEntry) {
  struct Case {
    const char* text; int id; size_t size; bool ok; const char* expected;
  };
  const Case cases[] = {
      {"7=xyz\r\n", 7, 3, true, "xy"},
      {"7=xyz\r\n", 7, 16, true, "xyz"},
      {"17=wrong\r\n7=right\r\n", 7, 16, true, "right"},  // whole id only
      {"17=wrong\r\n107=no\r\n", 7, 16, false, nullptr},
      {"1=a\r\n7=xyz", 7, 16, false, nullptr},             // no CR after the value
      {"1=a\r\n", 7, 16, false, nullptr},
      {"7=\r\n", 7, 16, true, ""},
      {"7=xyz\r\n", 7, 0, false, nullptr},                 // no room even for the terminator
      {"7=\xE6\x8A\x95\xE5\xB1\x8F\r\n", 7, 5, true, "\xE6\x8A\x95"},  // never half a character
      {"103=Tolvane\r\n", 103, 64, true, "Tolvane"},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    const bool ok = LookupStringEntry(c.text, c.id, out, c.size);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(out, c.expected) << c.text;
    } else {
      EXPECT_EQ(out[0], '#') << "out written on failure: " << c.text;
    }
  }
  char out[8] = "keep";
  EXPECT_FALSE(LookupStringEntry(nullptr, 7, out, sizeof out));
  EXPECT_STREQ(out, "keep");
}

}  // namespace
}  // namespace tolvane

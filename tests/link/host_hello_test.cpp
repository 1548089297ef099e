#include <gtest/gtest.h>

#include <string>

#include "link/byte_order.h"
#include "link/host_hello.h"

namespace tolvane {
namespace {

HostOsInfo SampleOs() {
  HostOsInfo os;
  os.valid = true;
  os.version = "6.1.0.0";
  os.product_name = "Debian GNU/Linux 12 (bookworm)";
  os.app_version = 0x0100DA00;
  return os;
}

std::string Field(const HostHello& h, size_t offset, size_t size) {
  std::string s(reinterpret_cast<const char*>(h.data() + offset), size);
  return s.substr(0, s.find('\0'));
}

bool AllZero(const HostHello& h, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (h[i] != 0) return false;
  }
  return true;
}

TEST(HostHello, FieldsAtTheirOffsets) {
  const HostHello h = BuildHostHello("alice", SampleOs());
  ASSERT_EQ(h.size(), 176u);
  EXPECT_EQ(wire::ReadLe32(h.data()), 176u);
  EXPECT_EQ(wire::ReadLe32(h.data() + 4), 1u);
  EXPECT_EQ(Field(h, 8, 32), "6.1.0.0");
  EXPECT_EQ(Field(h, 40, 64), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(h[104], 0x00);  // little-endian 0x0100DA00
  EXPECT_EQ(h[105], 0xDA);
  EXPECT_EQ(h[106], 0x00);
  EXPECT_EQ(h[107], 0x01);
  EXPECT_EQ(wire::ReadLe32(h.data() + 108), 0u);
  EXPECT_EQ(Field(h, 112, 64), "alice");
  // Every byte after a text is zero.
  EXPECT_TRUE(AllZero(h, 8 + 7, 40));
  EXPECT_TRUE(AllZero(h, 112 + 5, 176));
}

TEST(HostHello, OsFieldsZeroWhenTheSystemCannotBeAsked) {
  HostOsInfo os = SampleOs();
  os.valid = false;
  const HostHello h = BuildHostHello("alice", os);
  EXPECT_TRUE(AllZero(h, 8, 108));
  EXPECT_EQ(Field(h, 112, 64), "alice");
}

struct CutCase {
  const char* name;
  std::string text;
  size_t expected_bytes;
};

// Texts cut at 63 bytes, never inside a character.
TEST(HostHello, TextsCutAtCharacterBoundaries) {
  const CutCase cases[] = {
      {"ascii 118", std::string(118, 'a'), 63},
      {"ascii 63", std::string(63, 'b'), 63},
      {"two-byte", [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }(), 62},
      {"three-byte", [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xE6\x97\xA5"; return s; }(), 63},
      {"four-byte", [] { std::string s; for (int i = 0; i < 20; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), 60},
      {"mixed tail", std::string(62, 'c') + "\xC3\xA9", 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOsInfo os = SampleOs();
    os.product_name = c.text;
    const HostHello h = BuildHostHello(c.text, os);
    EXPECT_EQ(Field(h, 112, 64), c.text.substr(0, c.expected_bytes));
    EXPECT_EQ(Field(h, 40, 64), c.text.substr(0, c.expected_bytes));
    EXPECT_EQ(h[112 + 63], 0);
  }
}

TEST(HostHello, CutUtf8KeepsMalformedBytesAsSingleCharacters) {
  EXPECT_EQ(CutUtf8("\xFF\xFE" "ab", 3), "\xFF\xFE" "a");
  // A lead byte whose sequence runs past the end of the text is left out.
  EXPECT_EQ(CutUtf8("ab\xE6\x97", 10), "ab");
  EXPECT_EQ(CutUtf8("abc", 0), "");
}

TEST(VideoFormat, BigEndianRecord) {
  const auto r = BuildVideoFormat(1920, 1080);
  const uint8_t expected[20] = {0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), std::vector<uint8_t>(expected, expected + 20));
}

TEST(HostHello, SystemInfoLooksLikeAVersion) {
  const HostOsInfo os = SystemHostOsInfo();
  if (!os.valid) GTEST_SKIP() << "uname unavailable";
  EXPECT_NE(os.version.find('.'), std::string::npos);
  EXPECT_LT(os.version.size(), 32u);
  EXPECT_FALSE(os.product_name.empty());
  EXPECT_EQ(os.app_version >> 24, 1u);
}

}  // namespace
}  // namespace tolvane

#include <gtest/gtest.h>

#include <string>

#include "link/sender_list.h"

namespace tolvane {
namespace {

std::vector<SenderEntry> Parse(const std::string& json) {
  return ParseSenderList(reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

struct Expected {
  uint32_t client;
  std::u16string name;
  uint8_t locked;
  uint8_t speaker;
};

struct ListCase {
  const char* name;
  std::string json;
  std::vector<Expected> entries;
};

TEST(SenderList, Cases) {
  const ListCase cases[] = {
      {"two senders", R"([{"client":7,"isLock":true,"name":"Ann","speaker":false},
                          {"client":9,"isLock":false,"name":"Bo","speaker":true}])",
       {{7, u"Ann", 1, 0}, {9, u"Bo", 0, 1}}},
      {"names ignore case", R"([{"CLIENT":3,"ISLOCK":1,"NAME":"Cy","Speaker":2}])",
       {{3, u"Cy", 1, 2}}},
      {"missing members read zero", R"([{}, {"name":"Di"}])", {{0, u"", 0, 0}, {0, u"Di", 0, 0}}},
      {"numbers give their low byte", R"([{"client":4294967297,"isLock":257,"speaker":-1}])",
       {{1, u"", 1, 255}}},
      {"negative client keeps its low 32 bits", R"([{"client":-2}])", {{0xFFFFFFFEu, u"", 0, 0}}},
      {"strings are not numbers", R"([{"client":"5","isLock":"true","name":5}])", {{0, u"", 0, 0}}},
      {"utf-8 names", "[{\"name\":\"J\xC3\xBCrgen \xE6\x97\xA5\"}]", {{0, u"J\u00FCrgen \u65E5", 0, 0}}},
      {"long name cut to 39 units", "[{\"name\":\"" + std::string(60, 'x') + "\"}]",
       {{0, std::u16string(39, u'x'), 0, 0}}},
      {"non-object elements count", R"([1, "a", null, [2]])",
       {{0, u"", 0, 0}, {0, u"", 0, 0}, {0, u"", 0, 0}, {0, u"", 0, 0}}},
      {"huge numbers do not overflow", R"([{"client":1e300,"isLock":-1e300,"speaker":1e19}])",
       {{0, u"", 0, 0}}},
      {"not an array", R"({"client":1})", {}},
      {"invalid json", R"([{"client":1,)", {}},
      {"empty text", "", {}},
      {"empty array", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = Parse(c.json);
    ASSERT_EQ(list.size(), c.entries.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].client_id, c.entries[i].client);
      EXPECT_EQ(list[i].name, c.entries[i].name);
      EXPECT_EQ(list[i].position, i + 1);
      EXPECT_EQ(list[i].locked, c.entries[i].locked);
      EXPECT_EQ(list[i].speaker, c.entries[i].speaker);
    }
  }
}

// The payload carries no terminator: nothing past its length is read.
TEST(SenderList, ReadsOnlyTheGivenLength) {
  const std::string text = R"([{"client":1}])" "garbage";
  EXPECT_EQ(ParseSenderList(reinterpret_cast<const uint8_t*>(text.data()), 14).size(), 1u);
  EXPECT_TRUE(ParseSenderList(reinterpret_cast<const uint8_t*>(text.data()), 10).empty());
  EXPECT_TRUE(ParseSenderList(nullptr, 10).empty());
}

TEST(SenderList, HostileTextsAreRefusedCleanly) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(Parse(deep).empty());
  const std::string nul_inside("[{\"name\":\"a\0b\"}]", 16);
  const auto with_nul = Parse(nul_inside);
  ASSERT_LE(with_nul.size(), 1u);
  EXPECT_TRUE(Parse("[{\"name\":\"\xFF\xFE\"}]").size() == 1);
  EXPECT_LE(Parse("[\"\\ud800\"]").size(), 1u);
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += "{\"client\":1},";
  many += "{}]";
  EXPECT_EQ(Parse(many).size(), 5001u);
}

}  // namespace
}  // namespace tolvane

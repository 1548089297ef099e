/*
 * Checks ParseDiscoveryReply, which turns one discovery datagram into a DiscoveredDevice, against
 * three kinds of input: a table of well-formed and malformed replies, every prefix of a reply plus
 * random bytes behind a valid lead, and UTF-8 names. Each case builds its datagram from the small
 * byte helpers below and parses it with the same source address and a fixed timestamp. It then
 * compares the filled fields. A rejected datagram must leave the output record as it was.
 */
#include "link/discovery_reply.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "platform/sys/utf16_text.h"
#include "tests/peers/discovery_responder.h"

namespace tolvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Each int is narrowed to uint8_t, so a value such as 0xFF keeps its byte value and anything above
// 255 wraps.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}
// The left side is taken by value, so a chain such as head + S(...) + B(...) appends onto a fresh
// copy at each step and named parts like head stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The characters are copied byte for byte with no terminating NUL, so escaped bytes and embedded
// zeros reach the datagram as they are.
Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Gives 17 distinct bytes from 0xA0 upward, so a raw field that was really parsed differs from the
// 17 zero bytes the record holds when no raw field is present.
Bytes Raw17() {
  Bytes raw;
  for (int i = 0; i < 17; ++i) raw.push_back(static_cast<uint8_t>(0xA0 + i));
  return raw;
}

// Every case uses this sender, and an accepted parse must copy it into addressText and address, as
// checked at the end of the loop.
sockaddr_in Source() {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(6666);
  inet_pton(AF_INET, "10.77.0.2", &from.sin_addr);
  return from;
}

TEST(DiscoveryReply, ParseTable) {
  const Bytes head = B({0x24, 0x11, 0x5A});
  struct Case {
    const char* what;
    Bytes datagram;
    bool accepted;
    std::u16string name;
    bool raw;
    std::u16string code;
  };
  // At 300 characters the name is far longer than the 39 UTF-16 units the name field keeps.
  const std::string long_name(300, 'N');
  // A datagram is the head, a name ending at '&', an optional 17-byte raw field ending at '&', one
  // length byte and the code bytes. The expected values show that a code is kept only when its
  // length byte is above zero and no larger than the bytes that follow; it is then cut to six
  // units. For example, length 7 with six bytes left gives an empty code, and length 9 with nine
  // bytes gives "ABCDEF". Lengths 0xFF and 0x80 count as negative. The case "lead only" shows that
  // two lead bytes alone are accepted.
  const Case cases[] = {
      {"full reply", head + S("Panel&") + Raw17() + S("&") + B({6}) + S("ABCDEF"), true, u"Panel",
       true, u"ABCDEF"},
      {"no raw field", head + S("Panel&&") + B({6}) + S("ABCDEF"), true, u"Panel", false,
       u"ABCDEF"},
      {"name only", head + S("Panel"), true, u"Panel", false, u""},
      {"code length past the end", head + S("Panel&&") + B({7}) + S("ABCDEF"), true, u"Panel",
       false, u""},
      {"negative code length", head + S("Panel&&") + B({0xFF}) + S("ABCDEF"), true, u"Panel",
       false, u""},
      {"most negative code length", head + S("Panel&&") + B({0x80}) + S("ABCDEF"), true, u"Panel",
       false, u""},
      {"oversize code: six kept", head + S("P&&") + B({9}) + S("ABCDEFGHI"), true, u"P", false,
       u"ABCDEF"},
      {"zero code length", head + S("P&&") + B({0}), true, u"P", false, u""},
      {"length byte missing", head + S("P&&"), true, u"P", false, u""},
      {"long name cut to 39 units", head + S(long_name + "&&") + B({6}) + S("ABCDEF"), true,
       std::u16string(39, u'N'), false, u"ABCDEF"},
      {"name cut at a NUL", head + S("Pa") + B({0}) + S("nel&&") + B({1}) + S("Z"), true, u"Pa",
       false, u"Z"},
      {"no '$' lead", B({0x23, 0x11, 0}) + S("Panel&&") + B({6}) + S("ABCDEF"), false, u"", false,
       u""},
      {"second byte 0x12", B({0x24, 0x12, 0}) + S("Panel"), false, u"", false, u""},
      {"our own probe", Bytes(kDiscoveryProbe.begin(), kDiscoveryProbe.end()), false, u"", false,
       u""},
      {"empty datagram", Bytes{}, false, u"", false, u""},
      {"lead only", B({0x24, 0x11}), true, u"", false, u""},
  };
  for (const auto& c : cases) {
    DiscoveredDevice out;
    // The name is preset so that a rejected parse can be seen not to write the record.
    out.name = u"untouched";
    const bool ok = ParseDiscoveryReply(c.datagram.data(), c.datagram.size(), Source(), 1234, out);
    ASSERT_EQ(ok, c.accepted) << c.what;
    if (!ok) {
      EXPECT_EQ(out.name, u"untouched") << c.what;
      continue;
    }
    EXPECT_EQ(out.name, c.name) << c.what;
    EXPECT_EQ(out.code, c.code) << c.what;
    // The raw field is copied into Bytes to compare it. When the datagram carried no raw field, it
    // must hold 17 zero bytes.
    const Bytes raw(out.raw.begin(), out.raw.end());
    EXPECT_EQ(raw, c.raw ? Raw17() : Bytes(17, 0)) << c.what;
    EXPECT_EQ(out.addressText, u"10.77.0.2") << c.what;
    EXPECT_EQ(ntohs(out.address.sin_port), 6666) << c.what;
    // lastSeen is the 1234 passed to the parse, not a clock reading.
    EXPECT_EQ(out.lastSeen, 1234u) << c.what;
  }
}

// Every prefix of a reply and random bytes behind a valid lead stay inside the datagram
// (the sanitizers watch the reads) and keep the fields within their sizes.
TEST(DiscoveryReply, HostileInputStaysBounded) {
  // BuildReply gives a complete, valid reply. Each prefix from 0 bytes to its full length is
  // parsed and the result is ignored; only the reads are under test.
  const Bytes full = test::DiscoveryResponder::BuildReply(
      {"Panel", std::array<uint8_t, 17>{}, "ABCDEF"});
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    DiscoveredDevice out;
    ParseDiscoveryReply(cut.data(), cut.size(), Source(), 0, out);
  }
  // A fixed seed makes the random datagrams repeat from run to run. Each length, from 0 to 1021,
  // is taken from the seed before that round's bytes advance it.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    Bytes d = B({0x24, 0x11});
    const size_t len = seed % 1022;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t b = static_cast<uint8_t>(seed >> 16);
      // Bytes divisible by 7 become '&', about one in seven, so the parser walks through many
      // different field splits.
      d.push_back(b % 7 == 0 ? '&' : b);
    }
    DiscoveredDevice out;
    // Every datagram starts with a valid lead and so must be accepted, whatever follows it.
    ASSERT_TRUE(ParseDiscoveryReply(d.data(), d.size(), Source(), 0, out));
    EXPECT_LE(out.name.size(), DiscoveredDevice::kNameUnits);
    EXPECT_LE(out.code.size(), DiscoveredDevice::kCodeUnits);
  }
}

TEST(DiscoveryReply, NamesAreUtf8) {
  struct Case {
    Bytes name;
    std::u16string expected;
  };
  const std::u16string thirty_eight(38, u'x');
  // The cases are a two-byte and a three-byte sequence, and a four-byte sequence that becomes a
  // surrogate pair of two units. A lead byte cut off at the end gives one U+FFFD. The overlong
  // pair C0 AF gives one U+FFFD per byte. In the last case, 38 units plus a 2-unit pair would make
  // 40, which is over the 39-unit field.
  const Case cases[] = {
      {S("Salle \xC3\xA9t\xC3\xA9"), u"Salle \u00E9t\u00E9"},
      {S("\xE4\xBC\x9A\xE8\xAE\xAE"), u"\u4F1A\u8BAE"},
      {S("a\xF0\x9F\x98\x80"), u"a\U0001F600"},
      {S("bad\xC3") , u"bad\uFFFD"},
      {S("ov\xC0\xAF"), u"ov\uFFFD\uFFFD"},
      // A surrogate pair that would overrun the field is left out whole.
      {S(std::string(38, 'x') + "\xF0\x9F\x98\x80"), thirty_eight},
  };
  for (const auto& c : cases) {
    // The third head byte is skipped by the parser, and the '&' ends the name field.
    const Bytes d = B({0x24, 0x11, 0}) + c.name + S("&");
    DiscoveredDevice out;
    ASSERT_TRUE(ParseDiscoveryReply(d.data(), d.size(), Source(), 0, out));
    EXPECT_EQ(out.name, c.expected);
  }
  // ToUtf8 goes the other way. It must turn a surrogate pair back into one four-byte sequence.
  EXPECT_EQ(utf16::ToUtf8(u"a\U0001F600\u00E9"), "a\xF0\x9F\x98\x80\xC3\xA9");
}

}  // namespace
}  // namespace tolvane

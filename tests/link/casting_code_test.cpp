/*
 * Checks the casting-code helpers: ParseIPv4 reading dotted text, and EncodeCastingCode and
 * DecodeCastingCode turning the low three octets of an IPv4 address into a six-symbol code and
 * back, with the first octet supplied separately as a prefix. The first symbol of a code is an
 * offset and the other five carry the 24 address bits. The alphabet is either passed in or, when
 * omitted, read from settings, which can take it from the TOLVANE_CODE_ALPHABET environment
 * variable. Ip and Dotted convert between text and in_addr so results are compared as dotted text.
 */
#include "link/casting_code.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "platform/sys/utf16_text.h"
#include "platform/sys/settings.h"

namespace tolvane {
namespace {

// Formats into a zeroed buffer of INET_ADDRSTRLEN, the longest IPv4 text plus its terminator.
std::string Dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// A parse failure is not reported; the address then stays 0.0.0.0.
in_addr Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

TEST(ParseIPv4, Table) {
  struct Case {
    std::u16string text;
    bool ok;
  };
  const Case cases[] = {
      {u"1.2.3.4", true},          {u"192.168.100.200", true},  // 15 characters
      {u"1.2.3", false},           {u"256.1.1.1", false},
      {u"1.2.3.4 ", false},        {u"01.2.3.4", false},
      {u"", false},                {u"ABCDEF", false},
      {u"192.168.100.2000", false},  // 16 characters
      {u"1.2.3.4\u00E9", false},
  };
  for (const auto& c : cases) {
    // Starting from a known address shows that a refused text leaves the output untouched.
    in_addr out = Ip("9.9.9.9");
    EXPECT_EQ(ParseIPv4(c.text, out), c.ok) << utf16::ToUtf8(c.text);
    if (!c.ok) {
      EXPECT_EQ(Dotted(out), "9.9.9.9");
    }
  }
  in_addr out{};
  ASSERT_TRUE(ParseIPv4(u"10.20.30.40", out));
  EXPECT_EQ(Dotted(out), "10.20.30.40");
}

// Each symbol's bits land where they belong: symbol 1 at 23..19 down to symbol 5 at 3..0.
TEST(DecodeCastingCode, BitPlacement) {
  const std::string alphabet = settings::kCodeAlphabet;
  struct Case {
    std::u16string code;
    const char* address;
  };
  const Case cases[] = {
      {u"000000", "10.0.0.0"},
      {u"010000", "10.8.0.0"},    // d=1 at bit 19
      {u"0V0000", "10.248.0.0"},  // d=31 at bits 19..23
      {u"00V000", "10.7.192.0"},  // bits 14..18
      {u"000V00", "10.0.62.0"},   // bits 9..13
      {u"0000V0", "10.0.1.240"},  // bits 4..8
      {u"00000F", "10.0.0.15"},   // bits 0..3
      {u"00000V", "10.0.0.15"},   // d=31 keeps its low 4 bits only
      {u"0W0000", "10.0.0.0"},    // d=32: low 5 bits are 0
      {u"A00000", "10.214.181.170"},  // offset 10: every 0 is d=26 (0-10+36)
      {u"1A0000", "10.72.198.51"},  // d = 9, then 35 for each 0
      {u"0-0000", "10.0.0.0"},    // outside the alphabet: adds nothing
      {u"-10000", "10.8.0.0"},    // offset outside the alphabet counts as 0
      {u"0000001", "10.0.0.0"},   // a seventh symbol changes nothing
      {u"01", "10.8.0.0"},        // short codes decode what they have
      {u"", "10.0.0.0"},
  };
  // The first symbol is the offset and the rest carry bits 23..0 in 5-bit groups, the last only 4;
  // for "0V0000", V is 31 and 31 << 19 = 0xF80000, so the second octet is 0xF8 = 248.
  for (const auto& c : cases) {
    in_addr out{};
    // The prefix "10" becomes the first octet; only the code's bits vary between rows.
    ASSERT_TRUE(DecodeCastingCode("10", c.code, out, alphabet)) << utf16::ToUtf8(c.code);
    EXPECT_EQ(Dotted(out), c.address) << utf16::ToUtf8(c.code);
  }
}

TEST(DecodeCastingCode, RoundTripsWithTheEncoder) {
  const char* const addresses[] = {"192.168.1.10", "10.0.0.5", "172.16.254.1", "10.255.255.255",
                                   "192.0.0.0",    "100.64.17.3"};
  const std::string test_alphabet = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210*";
  for (const std::string& alphabet : {std::string(settings::kCodeAlphabet), test_alphabet}) {
    for (const char* text : addresses) {
      // Every offset with both alphabets must decode back to the same address.
      for (size_t offset = 0; offset < settings::kCodeAlphabetSize; ++offset) {
        const in_addr address = Ip(text);
        const std::u16string code = EncodeCastingCode(address, offset, alphabet);
        ASSERT_EQ(code.size(), 6u);
        // The prefix is the address text up to its first dot, that is, its first octet.
        const std::string prefix = std::string(text).substr(0, std::string(text).find('.'));
        in_addr out{};
        ASSERT_TRUE(DecodeCastingCode(prefix, code, out, alphabet)) << utf16::ToUtf8(code);
        ASSERT_EQ(Dotted(out), text) << utf16::ToUtf8(code) << " offset " << offset;
      }
    }
  }
  // Pins the default alphabet's output; offset 37 and a three-letter alphabet both give an empty
  // code.
  EXPECT_EQ(EncodeCastingCode(Ip("192.168.1.10"), 0, settings::kCodeAlphabet), u"0L00GA");
  EXPECT_EQ(EncodeCastingCode(Ip("1.2.3.4"), 37, settings::kCodeAlphabet), u"");
  EXPECT_EQ(EncodeCastingCode(Ip("1.2.3.4"), 0, "ABC"), u"");
}

TEST(DecodeCastingCode, PrefixMustMakeAnAddress) {
  struct Case {
    const char* prefix;
    bool ok;
  };
  // The prefix must be one plain decimal octet: no dot, no leading zero, at most 255, and no run
  // of digits that overflows.
  const Case cases[] = {{"192", true}, {"0", true},    {"1.2", false}, {"", false},
                        {"256", false}, {"abc", false}, {"010", false},
                        {"1111111111111111111111111111111", false}};
  for (const auto& c : cases) {
    in_addr out{};
    EXPECT_EQ(DecodeCastingCode(c.prefix, u"0L00GA", out, settings::kCodeAlphabet), c.ok)
        << c.prefix;
  }
}

TEST(DecodeCastingCode, AlphabetComesFromTheSettings) {
  const std::string reversed = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210*";
  const in_addr address = Ip("10.1.2.3");
  // Encoded with the reversed alphabet passed directly, before the environment is set.
  const std::u16string code = EncodeCastingCode(address, 5, reversed);
  in_addr out{};
  setenv("TOLVANE_CODE_ALPHABET", reversed.c_str(), 1);
  EXPECT_EQ(settings::CodeAlphabet(), reversed);
  // Without an alphabet argument the decoder reads settings, so this decodes only because the
  // variable now holds the reversed alphabet.
  ASSERT_TRUE(DecodeCastingCode("10", code, out));
  EXPECT_EQ(Dotted(out), "10.1.2.3");
  // Too short, a repeated symbol and a space are each rejected, and settings fall back to the
  // built-in alphabet.
  for (const char* bad : {"ABC", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZZ",
                          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXY Z"}) {
    setenv("TOLVANE_CODE_ALPHABET", bad, 1);
    EXPECT_EQ(settings::CodeAlphabet(), settings::kCodeAlphabet) << bad;
  }
  // Unsetting restores the default for later tests in the process.
  unsetenv("TOLVANE_CODE_ALPHABET");
  EXPECT_EQ(settings::CodeAlphabet(), settings::kCodeAlphabet);
}

}  // namespace
}  // namespace tolvane

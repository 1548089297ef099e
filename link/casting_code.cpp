#include "link/casting_code.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "platform/sys/utf16_text.h"
#include "platform/sys/settings.h"

namespace tolvane {
namespace {

constexpr size_t kCodeSymbols = 6;
constexpr int kModulus = 36;
constexpr size_t kUtf8Limit = 31;
constexpr size_t kAddressTextLimit = 31;
// Bit position and width of symbols 1..5 in v.
constexpr int kShift[kCodeSymbols] = {0, 19, 14, 9, 4, 0};
constexpr uint32_t kMask[kCodeSymbols] = {0, 0x1F, 0x1F, 0x1F, 0x1F, 0x0F};

int SymbolValue(const std::string& alphabet, char symbol) {
  if (symbol == '\0') return -1;
  const size_t at = alphabet.find(symbol);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

}  // namespace

bool ParseIPv4(const std::u16string& text, in_addr& out) {
  if (text.size() >= 16) return false;
  const std::string narrow = utf16::ToUtf8(text);
  in_addr addr{};
  if (inet_pton(AF_INET, narrow.c_str(), &addr) != 1) return false;
  out = addr;
  return true;
}

bool DecodeCastingCode(const std::string& prefix, const std::u16string& code, in_addr& out,
                       const std::string& alphabet) {
  std::string narrow = utf16::ToUtf8(code);
  if (narrow.size() > kUtf8Limit) narrow.resize(kUtf8Limit);
  uint32_t v = 0;
  if (!narrow.empty()) {
    const int k = std::max(SymbolValue(alphabet, narrow[0]), 0);
    for (size_t i = 1; i < kCodeSymbols && i < narrow.size(); ++i) {
      const int j = SymbolValue(alphabet, narrow[i]);
      if (j < 0) continue;
      int d = j - k;
      if (d < 0) d += kModulus;
      v |= (static_cast<uint32_t>(d) & kMask[i]) << kShift[i];
    }
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%u.%u.%u", v >> 16 & 255, v >> 8 & 255, v & 255);
  const std::string text = prefix + suffix;
  if (text.size() > kAddressTextLimit) return false;
  return ParseIPv4(utf16::FromUtf8(text), out);
}

bool DecodeCastingCode(const std::string& prefix, const std::u16string& code, in_addr& out) {
  return DecodeCastingCode(prefix, code, out, settings::CodeAlphabet());
}

std::u16string EncodeCastingCode(const in_addr& address, size_t offset,
                                 const std::string& alphabet) {
  if (alphabet.size() != settings::kCodeAlphabetSize || offset >= alphabet.size()) return {};
  const uint32_t v = ntohl(address.s_addr) & 0xFFFFFF;
  const int k = static_cast<int>(offset);
  std::string code(1, alphabet[offset]);
  for (size_t i = 1; i < kCodeSymbols; ++i) {
    const int d = static_cast<int>(v >> kShift[i] & kMask[i]);
    // The decoder adds 36 to a negative difference, so wrap at 36 (not 37).
    const int j = k + d <= kModulus ? k + d : k + d - kModulus;
    code += alphabet[static_cast<size_t>(j)];
  }
  return utf16::FromUtf8(code);
}

}  // namespace tolvane

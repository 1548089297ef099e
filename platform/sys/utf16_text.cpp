/*
 * Converts between UTF-8 and UTF-16 one code point at a time. DecodeOne reads a UTF-8 sequence,
 * and FromUtf8 stores it as one unit or as a surrogate pair. ToUtf8 joins surrogate pairs, and
 * AppendUtf8 writes their bytes. Malformed input becomes U+FFFD instead of an error.
 */
#include "platform/sys/utf16_text.h"

namespace tolvane::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from `p` (with `left` bytes available); `used` gets its length.
char32_t DecodeOne(const uint8_t* p, size_t left, size_t& used) {
  // used stays 1 on every replacement path, so decoding resumes at the very next byte.
  used = 1;
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return b0;
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // A sequence cut off by the end of the data is replaced rather than read past `left`.
  if (len > left) return kReplacement;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kReplacement;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Overlong forms are refused: C0 80 decodes to 0, which is below min 0x80. UTF-16 surrogate
  // values and values above U+10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  used = len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string FromUtf8(const uint8_t* data, size_t size, size_t max_units) {
  std::u16string out;
  size_t pos = 0;
  while (pos < size) {
    size_t used = 0;
    const char32_t cp = DecodeOne(data + pos, size - pos, used);
    // Only a real NUL ends the text; an overlong encoded NUL has already become U+FFFD.
    if (cp == 0) break;
    pos += used;
    if (cp < 0x10000) {
      if (out.size() + 1 > max_units) break;
      out += static_cast<char16_t>(cp);
    } else {
      // A pair needs two units, so with only one unit left the loop stops instead of writing half
      // a character.
      if (out.size() + 2 > max_units) break;
      const char32_t v = cp - 0x10000;
      // For U+1F600, v is 0xF600, which gives D83D then DE00.
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::u16string FromUtf8(const std::string& text, size_t max_units) {
  return FromUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), max_units);
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // This reverses the pair arithmetic: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // U+1F600.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A high surrogate without a following low one, or a lone low surrogate, becomes one U+FFFD.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace tolvane::utf16

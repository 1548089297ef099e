#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 <-> UTF-16 for texts that come from the network or go to the user interface.
namespace tolvane::utf16 {

// Decodes UTF-8 up to `max_units` UTF-16 units. A malformed sequence becomes U+FFFD, a
// character that would not fit whole (a surrogate pair at the limit) is left out, and
// the text ends at the first NUL, as a zero-terminated field would.
std::u16string FromUtf8(const uint8_t* data, size_t size, size_t max_units);
std::u16string FromUtf8(const std::string& text, size_t max_units = SIZE_MAX);

// Encodes UTF-16; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& text);

}  // namespace tolvane::utf16

#pragma once

#include <string>

namespace tolvane {

// Text typed into a window (UTF-8) as UTF-16 code units, the engine's form for casting
// codes; empty when the text is not UTF-8.
std::u16string TypedTextUtf16(const std::string& text);

}  // namespace tolvane

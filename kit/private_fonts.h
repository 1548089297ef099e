#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// Adds a font held in memory as a private family of this process: the bytes go to an
// anonymous memory file that fontconfig reads through /proc/self/fd, so nothing is
// written to disk; pango's font map is told to reload. True when fontconfig took it.
bool KitAddFontFromMemory(const uint8_t* bytes, size_t size);
// Text drawing asks for private families first while this is on.
void KitSetUsePrivateFonts(bool use);
bool KitUsePrivateFonts();
// Removes every private font and closes the memory files.
void KitRemovePrivateFonts();

}  // namespace tolvane

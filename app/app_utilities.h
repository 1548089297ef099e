#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Small process-wide facts other parts of the program ask for.
namespace tolvane {

// major<<24 | minor<<16 | build<<8 | revision, each field cut to its low 8 bits.
uint32_t PackVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
// The program's own version, packed (1.0.218.0 gives 0x0100DA00).
uint32_t GetAppVersion();

// The system version as major << 8 | minor in the scale the version checks of the
// capture, share-choice and window-list code use: 0x0A00, the newest system they know,
// so every "newer than" branch is taken. A kernel release (6.1 would read as 0x0601, an
// old system on that scale) means nothing there; it goes into the hello texts instead.
inline constexpr unsigned kOsVersion = 0x0A00;
constexpr unsigned GetOsVersion() { return kOsVersion; }
// There is no Windows 7 here.
constexpr bool IsWindows7() { return false; }
// Finds the line "<id>=value\r" in `text` and copies value into `out`, at most size - 1
// bytes plus a terminator, never cutting a UTF-8 sequence. The key matches only at the
// start of the text or of a line, so id 7 never finds "17=". False (and `out`
// untouched) for a null text, size 0, a missing key or a value without a CR.
bool LookupStringEntry(const char* text, int id, char* out, size_t size);

}  // namespace tolvane

#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ui/window_engine.h"

// The device page's rules that need no window: which tile list shows how many panels, the
// casting-code filter and the device information line.
namespace tolvane {

enum class DeviceTileList { kNone, kThree, kFour };

struct DeviceTileLayout {
  DeviceTileList list = DeviceTileList::kNone;
  int height = 0;  // device pixels; the four-column list only (0: leave it)
};

// Rows of the four-column list are 118 units high; the list shows every row (the list box
// around it scrolls), so its tile indexes are the records'.
inline constexpr int kDeviceTileRowHeight = 118;

// 1 to 3 panels: the large tiles; 4 and more: four columns of small tiles, as high as all
// their rows at `scale_percent`.
DeviceTileLayout DeviceTileLayoutFor(size_t panels, int scale_percent);

// a * b / c rounded half away from zero (0 when c is 0).
int MulDiv(int a, int b, int c);

// Removes the first character that is neither an ASCII letter, digit nor '.'.
std::string FilterCodeText(const std::string& text);

// A typed casting code in the letter case of the code's alphabet: a letter the alphabet
// lacks stands for its other case when the alphabet has that (the codes are capitals, so
// "k7q2zx" is "K7Q2ZX"). Everything else stays as typed.
std::string CodeInAlphabetCase(const std::string& text, const std::string& alphabet);

// How the windows name a panel: "<name> (<address>)" for a panel the registry lists, else
// its dotted address.
std::string PanelName(const sockaddr_in& address, const std::vector<PanelListing>& panels);

// "<connected text>：<name>(<address>)" for a panel the registry lists, else
// "<connected text>IP：<a.b.c.d>" (full-width colons).
std::string DeviceInfoLine(const std::string& connected_text, const sockaddr_in& address,
                           const std::vector<PanelListing>& panels);

}  // namespace tolvane

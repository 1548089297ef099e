#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::test {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// A window's pixels as 8-bit RGB.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const;
};

// Grabs an X window of $DISPLAY (XGetImage). When TOLVANE_SCREENSHOT_DIR is set the picture
// is also written there as <name>.png, to be looked at. Empty when the window is gone.
WindowPicture GrabWindow(unsigned long window, const std::string& name);

}  // namespace tolvane::test

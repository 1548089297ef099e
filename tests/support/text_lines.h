#pragma once

// Lines of text as a document shows them to the capture. Include after <gtest/gtest.h>
// where both are used (Xlib's macros break gtest's headers).
#include <X11/Xlib.h>

#include <string>

namespace tolvane::test {

// One line of text every 14 pixels down `drawable` (width x height), repeated in columns
// `column` pixels apart, in the foreground of `gc`.
inline void DrawTextLines(Display* d, Drawable drawable, GC gc, int width, int height, int column) {
  const std::string line =
      "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. 0123456789";
  for (int y = 14; y < height; y += 14) {
    for (int x = 8; x < width; x += column) {
      XDrawString(d, drawable, gc, x, y, line.data(), static_cast<int>(line.size()));
    }
  }
}

}  // namespace tolvane::test

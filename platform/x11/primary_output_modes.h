#pragma once

#include <utility>
#include <vector>

namespace tolvane {

struct PrimaryOutputModes {
  int screenWidth = 0;
  int screenHeight = 0;
  std::vector<std::pair<int, int>> modes;  // width, height in XRandR's order
};

// The default screen's size and the modes of its primary output (or of the first
// connected output when none is primary). All zero and empty without an X display.
PrimaryOutputModes QueryPrimaryOutputModes();

}  // namespace tolvane

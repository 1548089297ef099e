#pragma once

#include <cstdint>

#include "engine/input/injection_geometry.h"

namespace tolvane {

// Everything a panel touch is mapped with, taken at the moment of the event.
struct TouchMappingContext {
  int transportMode = 0;  // TransportMode
  int shareType = 0;      // ShareType
  int panelMapping = 0;   // dongle-dp: 1 when the desktop is extended
  // The panel rectangle from the dongle status (dongle-dp only); valid when none is 0.
  int panelRect[4] = {0, 0, 0, 0};
  InjectionGeometry geometry;
};

bool PanelRectValid(const int rect[4]);

// Maps a touch at (x, y) of the cast picture to root-window pixels. False when the touch
// is dropped: x or y below 1, a single window cast, or no size to map with (no picture
// size yet, or an invalid panel rectangle in dongle-dp).
bool MapTouchToScreen(const TouchMappingContext& c, int x, int y, int* sx, int* sy);

// The saturating truncation every mapping ends with: hostile coordinates clamp to the
// int range instead of overflowing.
int TruncateToInt(double value);

}  // namespace tolvane

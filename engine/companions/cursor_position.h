#pragma once

#include <cstdint>

#include "engine/companions/cursor_geometry.h"

namespace tolvane {

// MSG_CURSOR_POSITION payload, 16 bytes, little-endian:
//   +0 i32 x   +4 i32 y   +8 i32 reference width   +12 i32 reference height
// The panel scales x, y from the reference size onto its picture.
struct CursorPosition {
  int32_t x = 0, y = 0;
  int32_t refWidth = 0, refHeight = 0;
  bool operator==(const CursorPosition&) const = default;
};

inline constexpr int kCursorPositionSize = 16;

void WriteCursorPosition(uint8_t* out, const CursorPosition& p);

// The pointer in the picture's terms, or false when nothing is to be sent:
//   window cast    client-area position (negative left of / above it), reference = the
//                  client size the picture is captured from
//   extended cast  position relative to the virtual monitor's origin; nothing while
//                  x <= 0 (left of it); else x scaled from its capture width to its
//                  present width, reference = its present size
//   desktop        position on the primary monitor, reference = `desktop_ref`
// A position on the top row (y = 0) or without a reference width is never sent.
// `client_x/y` are read only for a window cast.
bool MapCursorPosition(const CursorGeometry& g, int desktop_ref_w, int desktop_ref_h, int root_x,
                       int root_y, int client_x, int client_y, CursorPosition* out);

}  // namespace tolvane

#include "engine/companions/cursor_position.h"

#include "link/byte_order.h"

namespace tolvane {

void WriteCursorPosition(uint8_t* out, const CursorPosition& p) {
  wire::WriteLe32(out, static_cast<uint32_t>(p.x));
  wire::WriteLe32(out + 4, static_cast<uint32_t>(p.y));
  wire::WriteLe32(out + 8, static_cast<uint32_t>(p.refWidth));
  wire::WriteLe32(out + 12, static_cast<uint32_t>(p.refHeight));
}

bool MapCursorPosition(const CursorGeometry& g, int desktop_ref_w, int desktop_ref_h, int root_x,
                       int root_y, int client_x, int client_y, CursorPosition* out) {
  CursorPosition p;
  if (g.window != 0) {
    p = {client_x, client_y, g.captureWidth, g.captureHeight};
  } else {
    p = {root_x - g.primaryX, root_y - g.primaryY, desktop_ref_w, desktop_ref_h};
    if (g.extend) {
      // Counted from the monitor's own origin, wherever it lies. Up to and including its
      // left edge the pointer counts as off it (the panel's reading).
      const int x = root_x - g.monitorX;
      if (x <= 0 || g.monitorWidth <= 0) return false;
      const int64_t scaled = static_cast<int64_t>(x) * g.virtualWidth / g.monitorWidth;
      p = {static_cast<int32_t>(scaled), root_y - g.monitorY, g.virtualWidth, g.virtualHeight};
    }
  }
  if (p.refWidth == 0 || p.y == 0) return false;
  *out = p;
  return true;
}

}  // namespace tolvane

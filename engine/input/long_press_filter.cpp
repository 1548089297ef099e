#include "engine/input/long_press_filter.h"

#include <cstdlib>

#include "engine/input/input_event_record.h"
#include "link/msg_types.h"

namespace tolvane {
namespace {

bool IsStill(const LongPressState& state, int x, int y) {
  // 64-bit: hostile coordinates must not overflow the difference.
  return std::llabs(static_cast<long long>(x) - state.lastX) <= kStillPixels &&
         std::llabs(static_cast<long long>(y) - state.lastY) <= kStillPixels;
}

}  // namespace

int FilterLongPress(LongPressState& state, int type, int x, int y, uint32_t now) {
  if (type == MSG_TOUCH_DOWN) {
    state.referenceTick = now;
    return type;
  }
  if (type != MSG_TOUCH_MOVE) return type;
  if (!IsStill(state, x, y)) {
    state.referenceTick = now;
    return type;
  }
  // Unsigned difference: correct across the 32-bit tick wrap.
  if (now - state.referenceTick <= kLongPressMs || state.rightClickDone) return 0;
  state.rightClickDone = 1;
  state.referenceTick = now;
  return kRightClickEvent;
}

void NoteLongPressDelivered(LongPressState& state, int type, int x, int y) {
  state.lastX = x;
  state.lastY = y;
  if (type != kRightClickEvent) state.rightClickDone = 0;
}

}  // namespace tolvane

#pragma once

#include <cstdint>

namespace tolvane {

// What one receiving path (panel connection or dongle) remembers between touch events
// to turn a finger held still into one right click.
struct LongPressState {
  int32_t lastX = 0;  // of the last delivered event
  int32_t lastY = 0;
  uint32_t referenceTick = 0;
  uint8_t rightClickDone = 0;
};

// The dongle path starts with the reference tick at its highest value.
inline LongPressState DongleLongPressStart() { return LongPressState{0, 0, 0xFFFFFFFFu, 0}; }

inline constexpr uint32_t kLongPressMs = 1000;
inline constexpr int kStillPixels = 3;

// Runs the filter over one touch event (MSG_TOUCH_DOWN/MOVE/UP) at tick `now`. Returns the
// type to deliver (the event's own or kRightClickEvent), or 0 when the event is dropped;
// a dropped event changes nothing.
int FilterLongPress(LongPressState& state, int type, int x, int y, uint32_t now);

// After a delivered event: remembers its position, and re-arms the right click unless the
// event was the right click itself.
void NoteLongPressDelivered(LongPressState& state, int type, int x, int y);

}  // namespace tolvane

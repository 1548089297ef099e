#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Contact flags, with the values the touch path keeps in its contacts.
inline constexpr uint32_t kPointerFlagInRange = 0x00002;
inline constexpr uint32_t kPointerFlagInContact = 0x00004;
inline constexpr uint32_t kPointerFlagDown = 0x10000;
inline constexpr uint32_t kPointerFlagUpdate = 0x20000;
inline constexpr uint32_t kPointerFlagUp = 0x40000;
inline constexpr uint32_t kTouchDownFlags = kPointerFlagDown | kPointerFlagInRange | kPointerFlagInContact;
inline constexpr uint32_t kTouchUpdateFlags =
    kPointerFlagUpdate | kPointerFlagInRange | kPointerFlagInContact;

// touchMask bits: contact area, orientation, pressure.
inline constexpr uint32_t kTouchMaskAll = 7;

struct TouchRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// One contact of one injection, in root-window pixels.
struct TouchPointer {
  int pointerId = 0;  // 0..9, also the multi-touch slot
  uint32_t pointerFlags = 0;
  int x = 0, y = 0;
  TouchRect contact;
  uint32_t touchFlags = 0;
  uint32_t touchMask = kTouchMaskAll;
  uint32_t orientation = 90;
  uint32_t pressure = 512;
};

// Injects one frame of simultaneous contacts: every contact that is down, each either
// starting (kPointerFlagDown), moving (kPointerFlagUpdate) or lifting (kPointerFlagUp).
class TouchInjector {
 public:
  virtual ~TouchInjector() = default;
  virtual bool Inject(const TouchPointer* pointers, size_t count) = 0;
  // The root window now measures width x height (an output was switched on or off, or
  // changed its mode): later contacts are placed over the new desktop.
  virtual void SetDesktopSize(int /*width*/, int /*height*/) {}
};

}  // namespace tolvane

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/input/injection_geometry.h"
#include "engine/input/input_event_record.h"
#include "engine/input/long_press_filter.h"
#include "engine/base/tick_clock.h"
#include "platform/input/mouse_key_input.h"
#include "platform/input/touch_injector.h"

namespace tolvane {

// Injection state: touch contacts not yet prepared, touch in use, or the mouse fallback.
enum InjectionState : int {
  INJECTION_UNPREPARED = 0,
  INJECTION_TOUCH = 1,
  INJECTION_MOUSE = -1,
};

// Turns the panel's touches and keys into input on this desktop: a multi-touch device
// where one can be made, else the mouse; keys as key strokes. One per process; the panel
// connection's receive thread and the dongle's reader thread call it (one at a time in
// practice; calls are serialised all the same, since the X connection is not shared-safe).
//
// Input is taken only while a cast runs (CastState 1): touches and keys act on the
// picture the panel shows, and there is none otherwise.
class InputInjector {
 public:
  static constexpr int kContacts = 10;

  // touch: nullptr selects the mouse fallback for good. mouse_keys: nullptr when there is
  // no X display (pointer and key actions are then skipped). The clock and the geometry
  // source must outlive the injector; nullptr clock: the monotonic clock.
  InputInjector(std::unique_ptr<TouchInjector> touch, std::unique_ptr<MouseKeyInput> mouse_keys,
                InjectionGeometrySource* geometry, TickClock* clock = nullptr);
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // --- Callers --------------------------------------------------------------------
  // MSG_TOUCH_DOWN/MOVE/UP from the panel connection: the connection's long-press filter,
  // then dropped for a window cast or a contact index outside 0..9.
  void OnPanelTouch(int type, const InputEventRecord& record);
  // HID_CMD_TOUCH from the dongle: the dongle's long-press filter, no other check.
  void OnDongleTouch(const DongleTouchRecord& record);
  // MSG_KEY, from either path.
  void OnPanelKey(uint32_t code);

  // The root window's new size, whenever displays change (the extended desktop switched on
  // or off, an output's mode changed): the touch device places contacts over it from now.
  void SetDesktopSize(int width, int height);

  // The panel rectangle of the dongle status (dongle-dp mapping).
  void SetPanelRect(int r0, int r1, int r2, int r3);
  bool IsPanelRectValid() const;

  // --- Injection itself (after the filter) -----------------------------------------
  void InjectPointerEvent(int type, int x, int y, int field3, int index, int field5);
  // 0xEF5B Page Up, 0xEF5C Page Down, 0xEF5E Escape; any other code injects nothing.
  void InjectKey(uint32_t code);

  int injectionState() const { return state_; }

 private:
  struct TouchContact {
    TouchPointer info;
    int lastX = 0, lastY = 0;
    bool active = false;
  };
  struct MouseFallbackState {
    int lastX = 0, lastY = 0;
    uint32_t lastTick = 0;
    int lastType = 0, typeBeforeLast = 0;
  };

  static bool CastRunning();
  void DeliverTouch(LongPressState& state, int type, const InputEventRecord& r, bool panel_checks);
  void InjectPointerEventLocked(int type, int x, int y, int index);
  void PrepareContacts();
  void MouseFallback(int type, int x, int y);
  bool CursorFollowsTap(int x, int y, uint32_t now) const;
  void TouchPath(int type, int x, int y, int index);
  void PlaceContact(int index, int sx, int sy, uint32_t flags);
  void MoveTouchContact(int index, int sx, int sy);
  void InjectActiveContacts();
  void RightClick();

  std::mutex mutex_;  // serialises every injection
  std::unique_ptr<TouchInjector> touch_;
  std::unique_ptr<MouseKeyInput> mouse_keys_;
  InjectionGeometrySource* geometry_;
  TickClock* clock_;
  std::atomic<int> state_;
  std::array<TouchContact, kContacts> contacts_;
  MouseFallbackState mouse_;
  LongPressState panel_press_;
  LongPressState dongle_press_ = DongleLongPressStart();
  std::array<std::atomic<int>, 4> panel_rect_{};
};

}  // namespace tolvane

#pragma once

#include <linux/input.h>

#include <memory>
#include <vector>

#include "platform/input/touch_injector.h"
#include "platform/input/uinput_io.h"

namespace tolvane {

// A virtual direct-touch screen over the whole desktop, made through /dev/uinput:
// multi-touch protocol B with slots 0..9, tracking ids, BTN_TOUCH and the single-touch
// axes for the first contact (what the input stack needs to call it a touchscreen).
//
// The X server stretches a touchscreen's axes over the whole root window, whatever its size
// at the time. The axes therefore have a fixed range of kAxisUnits, and each root pixel
// becomes the axis value at its centre for the desktop size last given: when the desktop
// grows or shrinks the device stays, only the scale follows (no new device to wait for,
// no touch cut short).
//
// One injected frame becomes, per contact in the order given:
//   ABS_MT_SLOT id
//   starting:  ABS_MT_TRACKING_ID <new id>, ABS_MT_POSITION_X x, ABS_MT_POSITION_Y y
//   moving:    ABS_MT_POSITION_X x, ABS_MT_POSITION_Y y
//   lifting:   ABS_MT_TRACKING_ID -1
// then ABS_X/ABS_Y of the first contact still down, BTN_TOUCH when it changes, SYN_REPORT.
class UinputTouchInjector : public TouchInjector {
 public:
  static constexpr int kSlots = 10;
  // Axis values 0 .. kAxisUnits - 1: as fine as the largest root window X allows.
  static constexpr int kAxisUnits = 32768;

  // Creates the device for a width x height desktop; nullptr when the device node cannot
  // be opened or the kernel refuses the set-up. `io` must outlive the injector.
  static std::unique_ptr<UinputTouchInjector> Create(UinputIo& io, int width, int height,
                                                     const char* path = "/dev/uinput");
  ~UinputTouchInjector() override;
  UinputTouchInjector(const UinputTouchInjector&) = delete;
  UinputTouchInjector& operator=(const UinputTouchInjector&) = delete;

  bool Inject(const TouchPointer* pointers, size_t count) override;
  // Ignored unless both sides are positive.
  void SetDesktopSize(int width, int height) override;

  // The axis value for root position `pixel` on a side of `size` pixels (pinned to the side).
  static int AxisValue(int pixel, int size);

 private:
  UinputTouchInjector(UinputIo& io, int fd, int width, int height);
  static bool SetUp(UinputIo& io, int fd);
  void AddContact(std::vector<input_event>& events, const TouchPointer& p);
  int NextTrackingId();

  UinputIo& io_;
  int fd_;
  int width_, height_;  // the desktop in root pixels
  int next_tracking_id_ = 0;
  bool slot_down_[kSlots] = {};
  bool touching_ = false;
};

}  // namespace tolvane

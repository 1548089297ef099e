/*
 * Creates a virtual multi-touch screen through uinput and turns frames of touch contacts into
 * kernel input events. Create checks the size, opens the node and runs SetUp, which registers
 * event types, axes and the identity before creating the device. Inject builds one batch of events
 * per frame and sends it in a single write. It uses AddContact, which tracks the down state of
 * each slot and hands out tracking ids.
 */
#include "platform/input/uinput_touch_injector.h"

#include <linux/uinput.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr int kMaxTrackingId = 65535;
constexpr char kDeviceName[] = "Tolvane panel touch";

input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

bool SetAbs(UinputIo& io, int fd, uint16_t code, int minimum, int maximum) {
  uinput_abs_setup abs;
  std::memset(&abs, 0, sizeof abs);
  abs.code = code;
  abs.absinfo.minimum = minimum;
  abs.absinfo.maximum = maximum;
  // The range is set only once the axis bit was accepted.
  return io.IoctlValue(fd, UI_SET_ABSBIT, code) >= 0 && io.IoctlData(fd, UI_ABS_SETUP, &abs) >= 0;
}

}  // namespace

std::unique_ptr<UinputTouchInjector> UinputTouchInjector::Create(UinputIo& io, int width, int height,
                                                                 const char* path) {
  // A zero or negative size is refused before anything is opened.
  if (width <= 0 || height <= 0) return nullptr;
  const int fd = io.Open(path);
  if (fd < 0) {
    Trace("touch: %s cannot be opened; using the mouse instead\n", path);
    return nullptr;
  }
  if (!SetUp(io, fd)) {
    Trace("touch: uinput refused the touch device; using the mouse instead\n");
    // The node is closed here because no injector takes ownership of it.
    io.Close(fd);
    return nullptr;
  }
  return std::unique_ptr<UinputTouchInjector>(new UinputTouchInjector(io, fd, width, height));
}

bool UinputTouchInjector::SetUp(UinputIo& io, int fd) {
  const int max_x = kAxisUnits - 1, max_y = kAxisUnits - 1;
  bool ok = io.IoctlValue(fd, UI_SET_EVBIT, EV_SYN) >= 0 && io.IoctlValue(fd, UI_SET_EVBIT, EV_KEY) >= 0 &&
            io.IoctlValue(fd, UI_SET_EVBIT, EV_ABS) >= 0 &&
            io.IoctlValue(fd, UI_SET_KEYBIT, BTN_TOUCH) >= 0 &&
            io.IoctlValue(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) >= 0;
  ok = ok && SetAbs(io, fd, ABS_X, 0, max_x) && SetAbs(io, fd, ABS_Y, 0, max_y) &&
       SetAbs(io, fd, ABS_MT_SLOT, 0, kSlots - 1) &&
       SetAbs(io, fd, ABS_MT_TRACKING_ID, 0, kMaxTrackingId) &&
       SetAbs(io, fd, ABS_MT_POSITION_X, 0, max_x) && SetAbs(io, fd, ABS_MT_POSITION_Y, 0, max_y);
  if (!ok) return false;
  uinput_setup setup;
  std::memset(&setup, 0, sizeof setup);
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.version = 1;
  std::memcpy(setup.name, kDeviceName, sizeof kDeviceName);
  // UI_DEV_CREATE comes last, after every capability and the identity are set.
  return io.IoctlData(fd, UI_DEV_SETUP, &setup) >= 0 && io.IoctlData(fd, UI_DEV_CREATE, nullptr) >= 0;
}

UinputTouchInjector::UinputTouchInjector(UinputIo& io, int fd, int width, int height)
    : io_(io), fd_(fd), width_(width), height_(height) {}

void UinputTouchInjector::SetDesktopSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
}

int UinputTouchInjector::AxisValue(int pixel, int size) {
  const int64_t p = std::clamp(pixel, 0, size - 1);
  // Maps the pixel's centre: (2p+1)·kAxisUnits/(2·size). For size 1920, pixel 0 gives 8 and pixel
  // 1919 gives 32759; 64-bit arithmetic keeps the product from overflowing.
  return static_cast<int>((2 * p + 1) * kAxisUnits / (2 * int64_t{size}));
}

UinputTouchInjector::~UinputTouchInjector() {
  // The kernel device is destroyed before the descriptor is closed.
  io_.IoctlData(fd_, UI_DEV_DESTROY, nullptr);
  io_.Close(fd_);
}

int UinputTouchInjector::NextTrackingId() {
  const int id = next_tracking_id_;
  // Ids run from 0 to 65535 and then wrap to 0.
  next_tracking_id_ = id == kMaxTrackingId ? 0 : id + 1;
  return id;
}

void UinputTouchInjector::AddContact(std::vector<input_event>& events, const TouchPointer& p) {
  const int slot = p.pointerId;
  events.push_back(Event(EV_ABS, ABS_MT_SLOT, slot));
  // Lifting a slot that is not down sends only the slot selection.
  if (p.pointerFlags & kPointerFlagUp) {
    if (slot_down_[slot]) events.push_back(Event(EV_ABS, ABS_MT_TRACKING_ID, -1));
    slot_down_[slot] = false;
    return;
  }
  // A move of a contact whose start never reached the kernel starts it here.
  if (!slot_down_[slot]) events.push_back(Event(EV_ABS, ABS_MT_TRACKING_ID, NextTrackingId()));
  slot_down_[slot] = true;
  events.push_back(Event(EV_ABS, ABS_MT_POSITION_X, AxisValue(p.x, width_)));
  events.push_back(Event(EV_ABS, ABS_MT_POSITION_Y, AxisValue(p.y, height_)));
}

bool UinputTouchInjector::Inject(const TouchPointer* pointers, size_t count) {
  std::vector<input_event> events;
  const TouchPointer* first_down = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const TouchPointer& p = pointers[i];
    // Out-of-range ids are skipped, so slot_down_ is indexed only within its ten entries.
    if (p.pointerId < 0 || p.pointerId >= kSlots) continue;
    AddContact(events, p);
    // Checked after AddContact, so a contact lifting in this frame cannot supply ABS_X/ABS_Y.
    if (first_down == nullptr && slot_down_[p.pointerId]) first_down = &p;
  }
  // Nothing is written when every contact was out of range.
  if (events.empty()) return false;
  if (first_down != nullptr) {
    events.push_back(Event(EV_ABS, ABS_X, AxisValue(first_down->x, width_)));
    events.push_back(Event(EV_ABS, ABS_Y, AxisValue(first_down->y, height_)));
  }
  const bool touching = std::any_of(std::begin(slot_down_), std::end(slot_down_), [](bool d) { return d; });
  // BTN_TOUCH is sent only on a change: 1 with the first contact down, 0 after the last one lifts.
  if (touching != touching_) events.push_back(Event(EV_KEY, BTN_TOUCH, touching ? 1 : 0));
  touching_ = touching;
  events.push_back(Event(EV_SYN, SYN_REPORT, 0));
  const size_t size = events.size() * sizeof(input_event);
  // A short write counts as a failure.
  return io_.Write(fd_, events.data(), size) == static_cast<ssize_t>(size);
}

}  // namespace tolvane

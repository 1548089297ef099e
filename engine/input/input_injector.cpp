#include "engine/input/input_injector.h"

#include <cstdlib>
#include <optional>

#include "engine/cast/cast_session.h"
#include "engine/base/engine_states.h"
#include "engine/input/touch_mapping.h"
#include "link/msg_types.h"
#include "platform/x11/display_config.h"

namespace tolvane {
namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;
constexpr uint32_t kTapRepeatMs = 350;
constexpr int kTapRepeatPixels = 30;
constexpr int kContactHalfSize = 2;

std::optional<InjectedKey> KeyForCode(uint32_t code) {
  switch (code) {
    case 0xEF5B: return InjectedKey::kPageUp;
    case 0xEF5C: return InjectedKey::kPageDown;
    case 0xEF5E: return InjectedKey::kEscape;
    default: return std::nullopt;
  }
}

bool IsTouchEvent(int type) {
  return type == MSG_TOUCH_DOWN || type == MSG_TOUCH_MOVE || type == MSG_TOUCH_UP;
}

MonotonicTickClock& DefaultClock() {
  static MonotonicTickClock clock;
  return clock;
}

}  // namespace

InputInjector::InputInjector(std::unique_ptr<TouchInjector> touch, std::unique_ptr<MouseKeyInput> mouse_keys,
                             InjectionGeometrySource* geometry, TickClock* clock)
    : touch_(std::move(touch)),
      mouse_keys_(std::move(mouse_keys)),
      geometry_(geometry),
      clock_(clock != nullptr ? clock : &DefaultClock()),
      state_(touch_ ? INJECTION_UNPREPARED : INJECTION_MOUSE) {}

InputInjector::~InputInjector() = default;

bool InputInjector::CastRunning() {
  const CastSession* session = CastSession::Get();
  return session != nullptr && session->castState.load() == CAST_ACTIVE;
}

// --- Callers ----------------------------------------------------------------------

void InputInjector::OnPanelTouch(int type, const InputEventRecord& record) {
  if (!IsTouchEvent(type) || !CastRunning()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  DeliverTouch(panel_press_, type, record, true);
}

void InputInjector::OnDongleTouch(const DongleTouchRecord& record) {
  if (!IsTouchEvent(record.type) || !CastRunning()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  DeliverTouch(dongle_press_, record.type, record.event, false);
}

void InputInjector::DeliverTouch(LongPressState& state, int type, const InputEventRecord& r, bool panel_checks) {
  const int delivered = FilterLongPress(state, type, r.x, r.y, clock_->NowMs());
  if (delivered == 0) return;
  if (panel_checks &&
      (Engine().shareType.load() == SHARE_WINDOW || r.index < 0 || r.index >= kContacts)) {
    return;
  }
  if (CastSession* session = CastSession::Get()) {
    uint8_t idle = 0;
    session->touchInjected.compare_exchange_strong(idle, 1);
  }
  InjectPointerEventLocked(delivered, r.x, r.y, r.index);
  NoteLongPressDelivered(state, delivered, r.x, r.y);
}

void InputInjector::OnPanelKey(uint32_t code) {
  if (!CastRunning()) return;
  InjectKey(code);
}

void InputInjector::SetDesktopSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (touch_) touch_->SetDesktopSize(width, height);
}

void InputInjector::SetPanelRect(int r0, int r1, int r2, int r3) {
  panel_rect_[0] = r0;
  panel_rect_[1] = r1;
  panel_rect_[2] = r2;
  panel_rect_[3] = r3;
}

bool InputInjector::IsPanelRectValid() const {
  const int rect[4] = {panel_rect_[0].load(), panel_rect_[1].load(), panel_rect_[2].load(),
                       panel_rect_[3].load()};
  return PanelRectValid(rect);
}

// --- Injection --------------------------------------------------------------------

void InputInjector::InjectPointerEvent(int type, int x, int y, int /*field3*/, int index, int /*field5*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  InjectPointerEventLocked(type, x, y, index);
}

void InputInjector::InjectPointerEventLocked(int type, int x, int y, int index) {
  if (state_ == INJECTION_UNPREPARED) {
    PrepareContacts();
    state_ = INJECTION_TOUCH;
  }
  if (state_ == INJECTION_MOUSE) {
    MouseFallback(type, x, y);
  } else {
    TouchPath(type, x, y, index);
  }
}

void InputInjector::InjectKey(uint32_t code) {
  const std::optional<InjectedKey> key = KeyForCode(code);
  if (!key) return;  // there is no "key 0" to press on X
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mouse_keys_) return;
  if (mouse_keys_->Key(*key, true)) mouse_keys_->Key(*key, false);
}

void InputInjector::RightClick() {
  if (!mouse_keys_) return;
  mouse_keys_->Button(kRightButton, true);
  mouse_keys_->Button(kRightButton, false);
}

// --- Mouse fallback: over the monitor the panel shows ------------------------------

namespace {

// The extended monitor while it is cast, else the primary.
Rect CastMonitor(const InjectionGeometry& g) {
  if (Engine().shareType.load() == SHARE_EXTEND) {
    return Rect{g.monitorX, g.monitorY, g.monitorWidth, g.monitorHeight};
  }
  return Rect{g.primaryX, g.primaryY, g.primaryWidth, g.primaryHeight};
}

}  // namespace

// A second tap soon after the last event and close to it clicks where the first one did,
// unless a drag came just before.
bool InputInjector::CursorFollowsTap(int x, int y, uint32_t now) const {
  return now - mouse_.lastTick > kTapRepeatMs || std::abs(x - mouse_.lastX) > kTapRepeatPixels ||
         std::abs(y - mouse_.lastY) > kTapRepeatPixels || mouse_.typeBeforeLast == MSG_TOUCH_MOVE;
}

void InputInjector::MouseFallback(int type, int x, int y) {
  const InjectionGeometry g = geometry_ != nullptr ? geometry_->Current() : InjectionGeometry{};
  // No picture size yet: nothing to map with.
  if (g.outputWidth <= 0 || g.outputHeight <= 0) return;
  if (x < 0 || x > g.outputWidth || y < 0 || y > g.outputHeight) return;
  const uint32_t now = clock_->NowMs();
  const Rect monitor = CastMonitor(g);
  switch (type) {
    case kRightClickEvent:
      RightClick();
      break;
    case MSG_TOUCH_DOWN: {
      if (mouse_keys_) {
        if (CursorFollowsTap(x, y, now)) {
          mouse_keys_->MoveTo(monitor.x + static_cast<int>(static_cast<long long>(x) * g.captureWidth / g.outputWidth),
                              monitor.y + static_cast<int>(static_cast<long long>(y) * g.captureHeight / g.outputHeight));
        }
        mouse_keys_->Button(kLeftButton, true);
      }
      break;
    }
    case MSG_TOUCH_MOVE: {
      // Normalised 0..65535 over the cast monitor, in single precision.
      const int dx = static_cast<int>(65535.0f / static_cast<float>(g.outputWidth) * static_cast<float>(x));
      const int dy = static_cast<int>(65535.0f / static_cast<float>(g.outputHeight) * static_cast<float>(y));
      if (mouse_keys_) {
        mouse_keys_->MoveTo(monitor.x + static_cast<int>(static_cast<long long>(dx) * monitor.width / 65536),
                            monitor.y + static_cast<int>(static_cast<long long>(dy) * monitor.height / 65536));
      }
      break;
    }
    case MSG_TOUCH_UP:
      if (mouse_keys_) mouse_keys_->Button(kLeftButton, false);
      break;
    default:
      return;
  }
  mouse_.lastX = x;
  mouse_.lastY = y;
  mouse_.lastTick = now;
  mouse_.typeBeforeLast = mouse_.lastType;
  mouse_.lastType = type;
}

// --- Touch path ---------------------------------------------------------------------

void InputInjector::PrepareContacts() {
  for (int i = 0; i < kContacts; ++i) {
    contacts_[i] = TouchContact{};
    contacts_[i].info.pointerId = i;
  }
}

void InputInjector::TouchPath(int type, int x, int y, int index) {
  TouchMappingContext c;
  if (const CastSession* session = CastSession::Get()) {
    c.transportMode = session->transportMode.load();
    c.panelMapping = session->panelMapping.load();
  }
  c.shareType = Engine().shareType.load();
  for (int i = 0; i < 4; ++i) c.panelRect[i] = panel_rect_[i].load();
  if (geometry_ != nullptr) c.geometry = geometry_->Current();
  int sx = 0, sy = 0;
  if (!MapTouchToScreen(c, x, y, &sx, &sy)) return;

  const bool listed = index >= 0 && index < kContacts;
  switch (type) {
    case kRightClickEvent:
      // X pointer emulation need not have followed the touch: click under the finger.
      if (mouse_keys_) mouse_keys_->MoveTo(sx, sy);
      RightClick();
      break;
    case MSG_TOUCH_DOWN:
      if (listed) {
        PlaceContact(index, sx, sy, kTouchDownFlags);
        contacts_[index].active = true;
      }
      InjectActiveContacts();
      break;
    case MSG_TOUCH_MOVE:
      MoveTouchContact(index, sx, sy);
      InjectActiveContacts();
      break;
    case MSG_TOUCH_UP:
      // The system sees the final position as an update, then the lift there.
      MoveTouchContact(index, sx, sy);
      InjectActiveContacts();
      if (listed) PlaceContact(index, contacts_[index].lastX, contacts_[index].lastY, kPointerFlagUp);
      InjectActiveContacts();
      break;
    default:
      break;
  }
}

void InputInjector::PlaceContact(int index, int sx, int sy, uint32_t flags) {
  TouchContact& c = contacts_[index];
  c.info.x = sx;
  c.info.y = sy;
  c.info.contact = TouchRect{sx - kContactHalfSize, sy - kContactHalfSize, sx + kContactHalfSize,
                             sy + kContactHalfSize};
  c.info.pointerFlags = flags;
  c.lastX = sx;
  c.lastY = sy;
}

void InputInjector::MoveTouchContact(int index, int sx, int sy) {
  if (index < 0 || index >= kContacts) return;
  PlaceContact(index, sx, sy, kTouchUpdateFlags);
}

void InputInjector::InjectActiveContacts() {
  std::array<TouchPointer, kContacts> frame;
  size_t count = 0;
  for (const TouchContact& c : contacts_) {
    if (c.active) frame[count++] = c.info;
  }
  // A refused injection is not retried: the contacts advance as if it had gone through.
  if (count > 0 && touch_) touch_->Inject(frame.data(), count);
  for (TouchContact& c : contacts_) {
    if (!c.active) continue;
    if (c.info.pointerFlags == kTouchDownFlags) c.info.pointerFlags = kTouchUpdateFlags;
    if (c.info.pointerFlags == kPointerFlagUp) c.active = false;
  }
}

}  // namespace tolvane

#include "engine/reverse/viewer_input.h"

#include <utility>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/reverse/viewer_records.h"
#include "link/msg_types.h"

namespace tolvane {

ViewerInput::ViewerInput(ViewerLink link, int panelW, int panelH, int viewerW, int viewerH)
    : link_(std::move(link)),
      mapping_(panelW, panelH, viewerW, viewerH),
      viewerW_(viewerW),
      viewerH_(viewerH) {}

bool ViewerInput::ControlAllowed() {
  return Engine().reverseControlState.load() == REVERSE_CONTROL_ALLOWED;
}

void ViewerInput::SetWindowSize(int winW, int winH, float dpiScale) {
  winW_ = winW;
  winH_ = winH;
  mapping_.SetRect(Letterbox(viewerW_, viewerH_, winW, winH));
  overlay_ = OverlayRect(winH, dpiScale);
}

bool ViewerInput::Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      SendKey(e.type == SDL_KEYDOWN ? MSG_KEY_DOWN : MSG_KEY_UP, e.key);
      return false;
    case SDL_MOUSEWHEEL:
      SendWheel(e.wheel);
      return false;
    case SDL_MOUSEBUTTONDOWN:
      return OnMouseDown(e.button);
    case SDL_MOUSEBUTTONUP:
      return OnMouseUp(e.button);
    case SDL_MOUSEMOTION:
      OnMouseMotion(e.motion);
      return false;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      return OnFinger(e.tfinger, e.type);
    default:
      return false;
  }
}

void ViewerInput::SendKey(uint16_t type, const SDL_KeyboardEvent& k) {
  if (!ControlAllowed()) return;
  const auto scancode = static_cast<uint32_t>(k.keysym.scancode);
  if (type == MSG_KEY_DOWN) {
    keysDown_.insert(scancode);
  } else {
    keysDown_.erase(scancode);
  }
  const auto record = BuildKeyRecord(scancode);
  link_.Send(type, record.data(), record.size());
}

// The window going away or losing the keyboard takes the key-ups and the release with it
// (Alt+F4 closes the window before Alt comes up): the panel gets them here instead, so
// nothing stays pressed there. Only while control lasts, as for the user's own release.
void ViewerInput::ReleaseAll() {
  const bool allowed = ControlAllowed();
  for (const uint32_t scancode : keysDown_) {
    if (!allowed) break;
    const auto record = BuildKeyRecord(scancode);
    link_.Send(MSG_KEY_UP, record.data(), record.size());
  }
  keysDown_.clear();
  if ((mouseDown_ || fingerDown_) && allowed) SendPanelPoint(MSG_TOUCH_UP, lastSent_);
  mouseDown_ = false;
  fingerDown_ = false;
}

void ViewerInput::SendWheel(const SDL_MouseWheelEvent& w) {
  if (w.which == SDL_TOUCH_MOUSEID || !ControlAllowed()) return;
  const auto record = BuildWheelRecord(w.x, w.y);
  link_.Send(MSG_WHEEL, record.data(), record.size());
}

void ViewerInput::SendPointer(uint16_t type, int px, int py) { SendPanelPoint(type, mapping_.Map(px, py)); }

void ViewerInput::SendPanelPoint(uint16_t type, PanelPoint p) {
  const auto record = BuildPointerEventRecord(p.x, p.y);
  link_.Send(type, record.data(), record.size());
  lastSent_ = p;
}

// Releases go out wherever they happen, so the panel never keeps a touch pressed. Without a
// picture on screen (the window minimised meanwhile) there is no position to map: the touch
// ends where the panel last saw it.
void ViewerInput::SendRelease(int px, int py) {
  SendPanelPoint(MSG_TOUCH_UP, mapping_.Rect().Empty() ? lastSent_ : mapping_.Map(px, py));
}

// SDL also reports every touch as a mouse event of SDL_TOUCH_MOUSEID; the finger events
// carry the touch already, so those would only add a second press or release.
bool ViewerInput::OnMouseDown(const SDL_MouseButtonEvent& b) {
  if (b.which == SDL_TOUCH_MOUSEID) return false;
  if (overlayMouse_ || Contains(overlay_, b.x, b.y)) {
    if (!overlayMouse_) overlayButton_ = b.button;
    overlayMouse_ = true;
    return false;
  }
  if (fingerDown_ || !ControlAllowed()) return false;
  if (mapping_.Rect().Empty() || !mapping_.Inside(b.x, b.y)) return false;
  SendPointer(MSG_TOUCH_DOWN, b.x, b.y);
  mouseDown_ = true;
  return false;
}

bool ViewerInput::OnMouseUp(const SDL_MouseButtonEvent& b) {
  if (b.which == SDL_TOUCH_MOUSEID) return false;
  if (overlayMouse_) {
    if (b.button != overlayButton_) return false;
    overlayMouse_ = false;
    if (b.button == SDL_BUTTON_LEFT && Contains(overlay_, b.x, b.y)) {
      PressSoundButton();
      return true;
    }
    return false;
  }
  if (fingerDown_ || !ControlAllowed()) return false;
  SendRelease(b.x, b.y);
  mouseDown_ = false;
  return false;
}

void ViewerInput::OnMouseMotion(const SDL_MouseMotionEvent& m) {
  if (m.which == SDL_TOUCH_MOUSEID || overlayMouse_) return;
  if (!mouseDown_ || fingerDown_ || !ControlAllowed()) return;
  if (mapping_.Rect().Empty() || !mapping_.Inside(m.x, m.y)) return;
  SendPointer(MSG_TOUCH_MOVE, m.x, m.y);
}

bool ViewerInput::OnFinger(const SDL_TouchFingerEvent& f, uint32_t type) {
  // Finger positions come normalised to the window.
  const int px = static_cast<int>(f.x * static_cast<float>(winW_));
  const int py = static_cast<int>(f.y * static_cast<float>(winH_));
  if (type == SDL_FINGERDOWN && !overlayFinger_ && Contains(overlay_, px, py)) {
    overlayFinger_ = true;
    overlayFingerId_ = f.fingerId;
    return false;
  }
  if (overlayFinger_ && f.fingerId == overlayFingerId_) {
    if (type != SDL_FINGERUP) return false;
    overlayFinger_ = false;
    if (!Contains(overlay_, px, py)) return false;
    PressSoundButton();
    return true;
  }
  if (!ControlAllowed()) return false;
  const bool empty = mapping_.Rect().Empty();
  if (type == SDL_FINGERUP) {
    SendRelease(px, py);
    fingerDown_ = false;
    return false;
  }
  if (empty || !mapping_.Inside(px, py)) return false;
  if (type == SDL_FINGERDOWN) {
    SendPointer(MSG_TOUCH_DOWN, px, py);
    fingerDown_ = true;
  } else if (fingerDown_) {
    SendPointer(MSG_TOUCH_MOVE, px, py);
  }
  return false;
}

// The order of send and post differs between the two directions on purpose: switching
// on, the speaker is chosen before the panel starts sending sound.
void ViewerInput::PressSoundButton() {
  if (soundOn_) {
    link_.Send(MSG_VIEWER_SOUND_OFF, nullptr, 0);
    link_.Post(UWM_VIEWER_SOUND_OFF);
  } else {
    link_.Post(UWM_VIEWER_SOUND_ON);
    link_.Send(MSG_VIEWER_SOUND_ON, nullptr, 0);
  }
  soundOn_ = !soundOn_;
}

}  // namespace tolvane

#pragma once

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <set>

#include "engine/reverse/viewer_geometry.h"
#include "engine/reverse/viewer_link.h"

namespace tolvane {

// Turns the viewer window's input into panel messages: keys, wheel, mouse and finger while
// the panel allows control (Engine().reverseControlState), and the sound button of the
// overlay whatever the control state. Lives on the viewer thread; one per viewer, so a
// press left hanging by the previous viewer never blocks the next one.
class ViewerInput {
 public:
  ViewerInput(ViewerLink link, int panelW, int panelH, int viewerW, int viewerH);

  // The window's client size and the screen's dpi scale; recomputes the picture rectangle
  // and the overlay.
  void SetWindowSize(int winW, int winH, float dpiScale);
  const PictureRect& Rect() const { return mapping_.Rect(); }
  const PictureRect& Overlay() const { return overlay_; }
  int WindowWidth() const { return winW_; }
  int WindowHeight() const { return winH_; }

  // Handles one input event; true when the overlay's look changed (redraw it).
  bool Handle(const SDL_Event& e);
  bool SoundOn() const { return soundOn_; }
  // Key-ups for every key, and the release of a touch, the panel still holds down from
  // this viewer (the window closes or loses the keyboard).
  void ReleaseAll();

 private:
  static bool ControlAllowed();
  bool OnMouseDown(const SDL_MouseButtonEvent& b);
  bool OnMouseUp(const SDL_MouseButtonEvent& b);
  void OnMouseMotion(const SDL_MouseMotionEvent& m);
  bool OnFinger(const SDL_TouchFingerEvent& f, uint32_t type);
  void SendPointer(uint16_t type, int px, int py);
  void SendPanelPoint(uint16_t type, PanelPoint p);
  void SendRelease(int px, int py);
  void SendKey(uint16_t type, const SDL_KeyboardEvent& k);
  void SendWheel(const SDL_MouseWheelEvent& w);
  void PressSoundButton();

  ViewerLink link_;
  PointerMapping mapping_;
  int viewerW_;
  int viewerH_;
  PictureRect overlay_;
  int winW_ = 0;
  int winH_ = 0;
  bool mouseDown_ = false;
  bool fingerDown_ = false;
  std::set<uint32_t> keysDown_;  // scancodes the panel was sent a key-down for
  PanelPoint lastSent_;  // the last pointer position the panel was given
  bool soundOn_ = false;  // the muted speaker shows at start
  // A press that began on the overlay belongs to it until released, as a button
  // captures the mouse: nothing of it reaches the panel.
  bool overlayMouse_ = false;
  Uint8 overlayButton_ = 0;
  bool overlayFinger_ = false;
  SDL_FingerID overlayFingerId_ = 0;
};

}  // namespace tolvane

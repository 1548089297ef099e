#pragma once

namespace tolvane {

// The few keys a panel can press on the PC.
enum class InjectedKey { kPageUp, kPageDown, kEscape };

// Synthetic mouse and keyboard input on the desktop. Positions are root-window pixels.
class MouseKeyInput {
 public:
  virtual ~MouseKeyInput() = default;
  virtual void MoveTo(int x, int y) = 0;
  // button: 1 left, 3 right (X numbering).
  virtual void Button(int button, bool down) = 0;
  // False when the key has no key code on this keyboard map; nothing is sent then.
  virtual bool Key(InjectedKey key, bool down) = 0;
};

}  // namespace tolvane

#pragma once

#include <memory>

#include "platform/input/mouse_key_input.h"

typedef struct _XDisplay Display;

namespace tolvane {

// Mouse and keys through the XTEST extension, on a connection of its own. Not thread
// safe: one thread at a time (the injector serialises its callers).
class XTestInput : public MouseKeyInput {
 public:
  // nullptr when the display cannot be opened or lacks XTEST. nullptr name: $DISPLAY.
  static std::unique_ptr<XTestInput> Open(const char* display_name = nullptr);
  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void MoveTo(int x, int y) override;
  void Button(int button, bool down) override;
  bool Key(InjectedKey key, bool down) override;

  // Size of the default screen's root window, for the touch device's axes.
  int RootWidth() const;
  int RootHeight() const;

 private:
  explicit XTestInput(Display* display) : display_(display) {}
  Display* display_;
};

}  // namespace tolvane

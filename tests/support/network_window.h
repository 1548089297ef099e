#pragma once

// The network window as the program opens it, over an engine (UI thread): created, the
// engine's notices sent to it, centred and shown with the focus.
#include <memory>

#include "kit/form.h"
#include "ui/dui_soft_form.h"
#include "ui/window_engine.h"
#include "ui/window_notifier.h"

namespace tolvane::test {

inline KitWindowId ShowNetworkWindow(WindowEngine& engine) {
  auto* form = new DuiSoftForm(&engine, "Vantor");
  const KitWindowId window = form->Create(0, "Vantor", 0x00CE0000, 0, true);
  if (window == 0) return 0;
  engine.SetMainWindow(std::make_shared<KitWindowNotifier>(window));
  KitCenterWindow(window);
  KitShowWindow(window, true, true);
  return window;
}

}  // namespace tolvane::test

#pragma once

// The network window as the program opens it (UI thread): created, the engine's notices
// sent to it, centred and shown with the focus.
#include <memory>

#include "kit/form.h"
#include "ui/dui_soft_form.h"
#include "ui/window_engine.h"
#include "ui/window_notifier.h"

namespace tolvane::test {

// Over `engine` (none: a window without an engine); null when it could not be made.
inline DuiSoftForm* ShowNetworkWindow(WindowEngine* engine) {
  auto* form = new DuiSoftForm(engine, "Vantor");
  const KitWindowId id = form->Create(0, "Vantor");
  if (id == 0) return nullptr;
  if (engine != nullptr) engine->SetMainWindow(std::make_shared<KitWindowNotifier>(id));
  KitCenterWindow(id);
  KitShowWindow(id, true, true);
  return form;
}

// The same over an engine, as the window's id; 0 when it could not be made.
inline KitWindowId ShowNetworkWindow(WindowEngine& engine) {
  DuiSoftForm* form = ShowNetworkWindow(&engine);
  return form != nullptr ? form->id() : 0;
}

}  // namespace tolvane::test

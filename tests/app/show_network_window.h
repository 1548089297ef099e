#pragma once

#include <memory>

#include "ui/dui_soft_form.h"
#include "ui/window_engine.h"
#include "ui/window_notifier.h"

namespace tolvane::test {

// UI thread: the network window over `engine` (none: no engine), which it then tells its
// news to, centred and shown; null when it could not be made.
inline DuiSoftForm* ShowNetworkWindow(WindowEngine* engine) {
  auto* form = new DuiSoftForm(engine, "Vantor");
  const KitWindowId id = form->Create(0, "Vantor");
  if (id == 0) return nullptr;
  if (engine != nullptr) engine->SetMainWindow(std::make_shared<KitWindowNotifier>(id));
  KitCenterWindow(id);
  KitShowWindow(id, true, true);
  return form;
}

}  // namespace tolvane::test

#include "app/main_window_stand_in.h"

#include "kit/ui_thread.h"

namespace tolvane {

intptr_t MainWindowStandIn::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  KitPostQuitMessage(0);
  return 0;
}

}  // namespace tolvane

#pragma once

#include <string>

#include "kit/window_messages.h"
#include "ui/msg_box.h"

namespace tolvane {

// The casting-code prompt ("Screen Projection Pin" / "Enter Pin"): a MsgBox over the main
// window. At most one is open: a new one first answers the open one with cancel. Each
// prompt gives its answer to its own callback, with its own text, exactly once, however
// it goes (buttons, Enter, Escape, the close request, the program's end). UI thread.
class CodePromptBox {
 public:
  // The new prompt, or null when its window could not be made (the callback then got
  // cancel at once). `panel` names the panel that asks (empty: no such line).
  static MsgBox* Show(KitWindowId owner, MsgBox::Callback callback,
                      const std::string& panel = std::string());
  // The open prompt that has not answered yet; null when there is none.
  static MsgBox* Current();
};

}  // namespace tolvane

#include "ui/refusal_tip.h"

#include <string>

#include "kit/form.h"
#include "kit/ui_thread.h"
#include "ui/tv_mirror_tip_form.h"

namespace tolvane {

std::function<void(const char* string_id)> MakeRefusalTipHandler(KitWindowId mainWindow) {
  return [mainWindow](const char* string_id) {
    // The id is copied here: the caller's pointer is not the UI thread's to keep.
    KitPostToUiThread([mainWindow, id = std::string(string_id != nullptr ? string_id : "")] {
      if (KitFindForm(mainWindow) == nullptr) return;
      ShowTVMirrorTip(mainWindow, id);
    });
  };
}

}  // namespace tolvane

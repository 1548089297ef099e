/*
 * Shows a self-closing toast: ShowToast allocates it, ShowAsDialog makes, centres and shows the
 * window, and CloseAfterDelay posts a weakly bound close. It can close earlier through Escape, its
 * close button or lost focus, and the last two act only when closeOnBlur is set.
 */
#include "ui/update_toast.h"

#include <utility>

#include "kit/kit_control.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"

namespace tolvane {

UpdateToast::UpdateToast(std::string textId, std::string file, bool closeOnBlur)
    : textId_(std::move(textId)), file_(std::move(file)), closeOnBlur_(closeOnBlur) {}

bool UpdateToast::ShowAsDialog(KitWindowId owner) {
  // An owner id with no live form is replaced by 0 before the window is created.
  const KitWindowId live_owner = KitFindForm(owner) != nullptr ? owner : 0;
  if (Create(live_owner, kDialogWindowName, kDialogStyle | 0x8u) == 0) {
    OnFinalMessage();
    return false;
  }
  KitCenterWindow(id());
  KitShowWindow(id(), true, true);
  return true;
}

void UpdateToast::CloseAfterDelay(unsigned delay_ms) {
  // Bound weakly: a toast closed earlier is gone by then, and the post does nothing.
  KitPostDelayedToUiThread(KitMakeWeakCallback(this, [this] { KitCloseWindow(id(), 1); }),
                           delay_ms);
}

void UpdateToast::OnLayoutReady() {
  content_ = FindWidget("label_content");
  KitSetLabelTextId(content_, textId_);
  close_ = FindWidget("close");
  if (close_ != nullptr) {
    KitAttachClickHandler(close_, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                            KitCloseWindow(id(), 1);
                            return true;
                          }));
    // The close button is visible only for toasts that close on blur; the edition toast hides it.
    KitShowControl(close_, closeOnBlur_);
  }
}

intptr_t UpdateToast::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (message == kKitWmKillFocus && closeOnBlur_) {
    KitCloseWindow(id(), 1);
    return 0;
  }
  // Escape closes the toast but still passes the key to the base handler, whereas the blur case
  // returns 0 at once.
  if (message == kKitWmKeyDown && wParam == kKitVkEscape) KitCloseWindow(id(), 1);
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

void ShowToast(KitWindowId owner, const std::string& text_id, unsigned duration_ms) {
  auto* toast = new UpdateToast(text_id, "msg_edition_toast.xml", false);
  if (toast->ShowAsDialog(owner)) toast->CloseAfterDelay(duration_ms);
}

void ShowEditionToast(KitWindowId owner) { ShowToast(owner, "STRID_TIP7", kEditionToastMs); }

}  // namespace tolvane

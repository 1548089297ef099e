#include "ui/modal_form.h"

#include <cstring>

#include "kit/kit_control.h"
#include "kit/window_messages.h"

namespace tolvane {

bool ModalForm::RunModal(KitWindowId owner) {
  const KitWindowId live_owner = KitFindForm(owner) != nullptr ? owner : 0;
  if (Create(live_owner, kDialogWindowName, kDialogStyle) == 0) {
    OnFinalMessage();  // the form was never shown: it goes now
    return false;
  }
  if (live_owner != 0) {
    ShowModal();  // holds the owner, centres, shows with the focus
  } else {
    KitCenterWindow(id());
    KitShowWindow(id(), true, true);
  }
  return true;
}

void ModalForm::OnEscape() { KitSendMessage(id(), kKitWmClose, 0); }

intptr_t ModalForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (message == kKitWmKeyDown && wParam == kKitVkEscape && !closing()) {
    const KitWindowId self = id();
    OnEscape();
    if (KitFindForm(self) != this) return 0;  // the close destroyed the box
  }
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

void SetControlText(GtkWidget* control, const std::string& text) {
  KitControl* c = KitControlOf(control);
  if (c == nullptr) return;
  if (c->kind == "RichEdit") {
    KitEditSetText(control, text);
    return;
  }
  KitSetLabelText(control, text);
  KitSetLabelTextId(control, "");  // a text id would win over the text
}

bool IsControlKind(GtkWidget* control, const char* kind) {
  KitControl* c = KitControlOf(control);
  return c != nullptr && c->kind == kind;
}

bool IsLabelLike(GtkWidget* control) {
  return IsControlKind(control, "Label") || IsControlKind(control, "Button") ||
         IsControlKind(control, "Option") || IsControlKind(control, "CheckBox");
}

}  // namespace tolvane

#include "ui/dui_message_box.h"

#include <utility>

#include "kit/weak_callback.h"

namespace tolvane {
namespace {

void ApplySlot(GtkWidget* control, const std::string& text) {
  if (control == nullptr || text == keepTextMarker) return;
  if (text.empty()) {
    KitShowControl(control, false);
    return;
  }
  if (IsLabelLike(control) || IsControlKind(control, "RichEdit")) SetControlText(control, text);
}

}  // namespace

DuiMessageBox::DuiMessageBox(std::string folder, std::string file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

void DuiMessageBox::OnLayoutReady() {
  GtkWidget* root = KitFormRootControl(this);
  KitAttachClickHandler(root, KitMakeWeakCallback(this, [this](const KitEventArgs& args) {
                          return OnButtonClick(args);
                        }));
  // The window's close event always lets the close go on; OnWindowClosing decides.
  KitAttachWindowCloseHandler(this, [](const KitEventArgs&) { return true; });
  SetText();
}

void DuiMessageBox::SetText() {
  ApplySlot(FindWidget("title"), titleText);
  ApplySlot(FindWidget("content"), contentText);
  ApplySlot(FindWidget("btn_yes"), yesText);
  ApplySlot(FindWidget("btn_no"), noText);
}

bool DuiMessageBox::OnButtonClick(const KitEventArgs& args) {
  if (args.senderName != "btn_yes" && args.senderName != "btn_no") return false;
  closedByButton_ = true;
  KitCloseWindow(id(), 0);
  return true;
}

intptr_t DuiMessageBox::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  // The kit's modal hold gives the owner back its input and focus as this window goes,
  // and only once no other box still holds it; no explicit enable here.
  handled = !(restoreOwnerOnClose_ || closedByButton_);
  return 0;
}

}  // namespace tolvane

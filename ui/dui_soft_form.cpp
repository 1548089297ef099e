#include "ui/dui_soft_form.h"

#include "kit/kit_control.h"

namespace tolvane {

void DuiSoftForm::OnLayoutReady() {
  BasicForm::OnLayoutReady();
  // The device page starts with the device list, searching until a panel answers.
  KitShowControl(Control("hbox_device_list_container"), true);
  KitShowControl(Control("vBox_label_searching"), true);

  // --- The share flow ---------------------------------------------------------------
  ShareFlow::Options share;
  share.audioOption = [this] { return audioOption(); };
  shareFlow_ = std::make_unique<ShareFlow>(this, engine(), std::move(share));
  shareFlow_->Bind();
}

intptr_t DuiSoftForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (shareFlow_) shareFlow_->OnWindowMessage(message, wParam, lParam);
  return BasicForm::OnWindowMessage(message, wParam, lParam);
}

}  // namespace tolvane

#include "ui/dui_soft_form.h"

#include "kit/kit_control.h"

namespace tolvane {

void DuiSoftForm::OnLayoutReady() {
  BasicForm::OnLayoutReady();
  // The device page starts with the device list, searching until a panel answers.
  KitShowControl(Control("hbox_device_list_container"), true);
  KitShowControl(Control("vBox_label_searching"), true);
}

}  // namespace tolvane

#include "ui/dui_hid_form.h"

#include "kit/kit_control.h"

namespace tolvane {

void DuiHIDForm::OnLayoutReady() {
  BasicForm::OnLayoutReady();
  // Before the dongle reports anything: its first page, nothing to cast yet.
  KitTabBoxSelectPage(Control("tabBox_connect_status_hid"), kReady);
  KitEnableControl(Control("btn_share_start"), false);
  KitShowControl(Control("btn_share_stop"), false);
  KitEnableControl(Control("btn_rshare_start"), false);
}

}  // namespace tolvane

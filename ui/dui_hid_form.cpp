#include "ui/dui_hid_form.h"

#include <string>

#include "kit/kit_control.h"

namespace tolvane {

void DuiHIDForm::OnLayoutReady() {
  BasicForm::OnLayoutReady();
  // Before the dongle reports anything: its first page, nothing to cast yet.
  KitTabBoxSelectPage(Control("tabBox_connect_status_hid"), kReady);
  KitEnableControl(Control("btn_share_start"), false);
  KitShowControl(Control("btn_share_stop"), false);
  KitEnableControl(Control("btn_rshare_start"), false);
  if (engine() != nullptr) {
    const uint32_t v = engine()->AppVersion();
    KitSetLabelText(Control("label_soft_version_hid"),
                    "V" + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                        std::to_string((v >> 8) & 0xFF));
  }
}

}  // namespace tolvane

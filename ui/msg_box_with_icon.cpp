#include "ui/msg_box_with_icon.h"

#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/weak_callback.h"

namespace tolvane {

void MsgBoxWithIcon::OnLayoutReady() {
  SetControlText(FindWidget("label_content"), text);
  GtkWidget* ok = FindWidget("btn_ok");
  KitShowControl(ok, true);
  KitAttachClickHandler(ok, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          KitCloseWindow(id(), 1);
                          return true;
                        }));
}

MsgBoxWithIcon::~MsgBoxWithIcon() {
  if (closed) closed();
}

void ShowMsgBoxWithIcon(KitWindowId owner, const std::string& string_id) {
  auto* box = new MsgBoxWithIcon();
  box->text = KitGetLanguageString(string_id);
  box->RunModal(owner);
}

}  // namespace tolvane

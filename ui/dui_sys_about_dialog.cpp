#include "ui/dui_sys_about_dialog.h"

#include "kit/language_table.h"

namespace tolvane {
namespace {

GtkWidget* OfKind(GtkWidget* control, const char* kind) {
  return IsControlKind(control, kind) ? control : nullptr;
}

}  // namespace

std::string VersionToString(uint32_t version) {
  return std::to_string((version >> 24) & 0xFFu) + "." + std::to_string((version >> 16) & 0xFFu) +
         "." + std::to_string((version >> 8) & 0xFFu) + "." + std::to_string(version & 0xFFu);
}

DuiSysAboutDialog::DuiSysAboutDialog(uint32_t version)
    : DuiMessageBox("basic", "dialog_about.xml"), version_(version) {}

void DuiSysAboutDialog::OnLayoutReady() {
  DuiMessageBox::OnLayoutReady();
  restoreOwnerOnClose_ = false;
  layoutAbout_ = FindWidget("layout_about");
  layoutNeedUpdate_ = FindWidget("layout_need_update");
  layoutDownloading_ = FindWidget("layout_downloading");
  layoutDownloadFail_ = FindWidget("layout_downloadfail");
  labelCurrentVersion_ = OfKind(FindWidget("label_current_version"), "Label");
  labelNewVersion_ = OfKind(FindWidget("label_new_version"), "Label");
  dlPercent_ = OfKind(FindWidget("dl_percent"), "Label");
  dlProgress_ = OfKind(FindWidget("dl_progress"), "Progress");
  layoutCheckingWait_ = FindWidget("layout_checking_wait");
  labelTip_ = OfKind(FindWidget("label_tip"), "Label");

  KitShowControl(layoutAbout_, true);
  KitShowControl(layoutNeedUpdate_, false);
  KitShowControl(layoutDownloading_, false);
  SetControlText(labelCurrentVersion_, KitGetLanguageString("STRID_ABOUT_CURRENT_VERSION") +
                                           ":" + VersionToString(version_));
}

bool DuiSysAboutDialog::OnButtonClick(const KitEventArgs& args) {
  if (args.senderName != "btn_yes" && args.senderName != "btn_no") return false;
  closedByButton_ = true;
  KitCloseWindow(id(), 0);
  return true;
}

void ShowAboutDialog(KitWindowId owner, uint32_t version) {
  (new DuiSysAboutDialog(version))->RunModal(owner);
}

}  // namespace tolvane

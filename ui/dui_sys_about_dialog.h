#pragma once

#include <cstdint>
#include <string>

#include "ui/dui_message_box.h"

namespace tolvane {

// "a.b.c.d" of a packed version (bits 31-24, 23-16, 15-8, 7-0), each unsigned.
std::string VersionToString(uint32_t version);

// The About dialog (skin "basic/dialog_about.xml"): title, logo, "version:a.b.c.d" and
// OK. Only its own button closes it; the skin's update pages stay hidden and no update
// check runs.
class DuiSysAboutDialog : public DuiMessageBox {
 public:
  // `version` packed as WindowEngine::AppVersion gives it.
  explicit DuiSysAboutDialog(uint32_t version);

 protected:
  void OnLayoutReady() override;
  bool OnButtonClick(const KitEventArgs& args) override;

 private:
  uint32_t version_;
  GtkWidget* layoutAbout_ = nullptr;
  GtkWidget* layoutNeedUpdate_ = nullptr;
  GtkWidget* layoutDownloading_ = nullptr;
  GtkWidget* layoutDownloadFail_ = nullptr;
  GtkWidget* labelCurrentVersion_ = nullptr;
  GtkWidget* labelNewVersion_ = nullptr;
  GtkWidget* dlPercent_ = nullptr;
  GtkWidget* dlProgress_ = nullptr;
  GtkWidget* layoutCheckingWait_ = nullptr;
  GtkWidget* labelTip_ = nullptr;
};

// Opens the About dialog over `owner` (UI thread).
void ShowAboutDialog(KitWindowId owner, uint32_t version);

}  // namespace tolvane

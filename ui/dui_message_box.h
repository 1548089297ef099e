#pragma once

#include <string>

#include "kit/kit_control.h"
#include "ui/modal_form.h"

namespace tolvane {

// The base dialog of a layout with "title", "content", "btn_yes" and "btn_no" (the About
// dialog derives from it). Nothing is shown until RunModal.
class DuiMessageBox : public ModalForm {
 public:
  DuiMessageBox(std::string folder, std::string file);

  std::string WindowClassName() const override { return "MsgBox"; }
  std::string LayoutFolder() const override { return folder_; }
  std::string LayoutFile() const override { return file_; }

  // The text slots, applied when the layout is ready: keepTextMarker leaves the skin's
  // text, "" hides the control, anything else becomes its text.
  std::string titleText = keepTextMarker;
  std::string contentText = keepTextMarker;
  std::string yesText = keepTextMarker;
  std::string noText = keepTextMarker;

  bool closedByButton() const { return closedByButton_; }
  bool restoreOwnerOnClose() const { return restoreOwnerOnClose_; }

 protected:
  void OnLayoutReady() override;
  // WM_CLOSE goes on while restoreOwnerOnClose or closedByButton is set (the kit gives
  // the owner back its input and focus as the window goes); otherwise it is swallowed.
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;
  // A click on any control of the dialog. The default closes with code 0 for "btn_yes"
  // and "btn_no". True when handled.
  virtual bool OnButtonClick(const KitEventArgs& args);
  void SetText();

  bool closedByButton_ = false;
  bool restoreOwnerOnClose_ = true;

 private:
  std::string folder_;
  std::string file_;
};

}  // namespace tolvane

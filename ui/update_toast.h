#pragma once

#include <string>

#include "ui/modal_form.h"

namespace tolvane {

// A toast over the main window showing one text; it never holds its owner (skin
// "msg/<file>", "msg_edition_toast.xml" in the program).
class UpdateToast : public KitForm {
 public:
  UpdateToast(std::string textId, std::string file, bool closeOnBlur);

  std::string WindowClassName() const override { return "UpdateToast"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return file_; }

  // Creates the window over `owner`, centres it over the owner and shows it with the
  // focus; the owner keeps its input. False (and the toast deleted) when the window
  // cannot be made.
  bool ShowAsDialog(KitWindowId owner);
  // Closes the toast with code 1 `delay_ms` from now, on the UI thread, unless it has
  // gone by then (Escape, its close button or losing the focus may close it earlier).
  void CloseAfterDelay(unsigned delay_ms);

 protected:
  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;

 private:
  std::string textId_;
  std::string file_;
  bool closeOnBlur_;
  GtkWidget* close_ = nullptr;
  GtkWidget* content_ = nullptr;
};

// How long the edition toast stays.
inline constexpr unsigned kEditionToastMs = 3000;
// The lost-panel notice stays longer: the user may be looking at the panel when it goes.
inline constexpr unsigned kPanelLostToastMs = 5000;

// The language text of `text_id` in a toast ("msg_edition_toast.xml") over `owner`,
// closing by itself after `duration_ms`.
void ShowToast(KitWindowId owner, const std::string& text_id, unsigned duration_ms);

// "The software version on the receiving end is too low ..." over `owner`, closing by
// itself after kEditionToastMs.
void ShowEditionToast(KitWindowId owner);

}  // namespace tolvane

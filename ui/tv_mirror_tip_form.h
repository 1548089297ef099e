#pragma once

#include <string>

#include "kit/kit_control.h"
#include "ui/modal_form.h"

namespace tolvane {

// A modal tip with one message and OK (skin "msg/TvMirrorTipForm.xml", or the two-line
// "TvMirrorTipForm1.xml"). Shown with RunModal over the main window.
class TVMirrorTipForm : public ModalForm {
 public:
  TVMirrorTipForm() = default;

  std::string WindowClassName() const override { return "TVMirrorTipForm"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return file_; }

  // Before RunModal.
  void SetLayoutFile(const std::string& file) { file_ = file; }
  // The content: a string id when `translate` is set (empty when the language file
  // lacks it), else the text itself. Applied at once when the window exists.
  void SetContent(const std::string& text, bool translate);

  const std::string& contentText() const { return contentText_; }

  // "" stays ""; with `translate` the language text of the id, else the text as given.
  static std::string TranslateText(const std::string& text, bool translate);
  // keepTextMarker leaves the control; "" hides it (for good: a later text does not
  // show it again); other text is set on a label or button.
  static void SetLabelText(GtkWidget* control, const std::string& text);

 protected:
  void OnLayoutReady() override;
  void OnEscape() override { KitCloseWindow(id(), 1); }
  virtual bool OnButtonClick(const KitEventArgs& args);

 private:
  std::string file_ = "TvMirrorTipForm.xml";
  std::string contentText_ = keepTextMarker;
  std::string buttonText_ = keepTextMarker;  // nothing sets it: the skin's "OK" stays
  GtkWidget* content_ = nullptr;
  GtkWidget* button_ = nullptr;
};

// Shows the tip with the language text of `string_id` over `owner` (UI thread).
void ShowTVMirrorTip(KitWindowId owner, const std::string& string_id,
                     const std::string& layout_file = "TvMirrorTipForm.xml");

}  // namespace tolvane

/*
 * Builds the modal tip: ShowTVMirrorTip sets the layout and translated content before RunModal,
 * and OnLayoutReady applies the stored texts to the found controls; a click anywhere on the root
 * reaches OnButtonClick.
 */
#include "ui/tv_mirror_tip_form.h"

#include "kit/language_table.h"
#include "kit/weak_callback.h"

namespace tolvane {

std::string TVMirrorTipForm::TranslateText(const std::string& text, bool translate) {
  if (text.empty()) return "";
  return translate ? KitGetLanguageString(text) : text;
}

void TVMirrorTipForm::SetLabelText(GtkWidget* control, const std::string& text) {
  // Both texts start as keepTextMarker, so a text never set leaves the skin's own. Empty text
  // hides the control, and nothing here shows it again.
  if (control == nullptr || text == keepTextMarker) return;
  if (text.empty()) KitShowControl(control, false);
  if (IsLabelLike(control)) SetControlText(control, text);
}

void TVMirrorTipForm::SetContent(const std::string& text, bool translate) {
  // Before the layout is ready content_ is null and nothing is applied; OnLayoutReady applies
  // contentText_ then.
  contentText_ = TranslateText(text, translate);
  SetLabelText(content_, contentText_);
}

void TVMirrorTipForm::OnLayoutReady() {
  KitAttachClickHandler(KitFormRootControl(this),
                        KitMakeWeakCallback(this, [this](const KitEventArgs& args) {
                          return OnButtonClick(args);
                        }));
  content_ = FindWidget("content");
  button_ = FindWidget("btn_yes");
  SetLabelText(content_, contentText_);
  SetLabelText(button_, buttonText_);
}

bool TVMirrorTipForm::OnButtonClick(const KitEventArgs& args) {
  // Every button closes the tip; clicks on the tip's plain background do not.
  if (!IsControlKind(args.sender, "Button")) return false;
  KitCloseWindow(id(), 1);
  return true;
}

void ShowTVMirrorTip(KitWindowId owner, const std::string& string_id,
                     const std::string& layout_file) {
  auto* tip = new TVMirrorTipForm();
  tip->SetLayoutFile(layout_file);
  tip->SetContent(string_id, true);
  tip->RunModal(owner);
}

}  // namespace tolvane

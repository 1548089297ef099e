#include "ui/msg_box.h"

#include <algorithm>
#include <utility>

#include "kit/weak_callback.h"

namespace tolvane {

MsgBox::MsgBox(std::string title, Callback callback)
    : title_(std::move(title)), callback_(std::move(callback)) {}

void MsgBox::OnLayoutReady() {
  KitShowControl(FindWidget("hBox_caption"), showCaption);
  SetControlText(FindWidget("label_title"), title_);
  GtkWidget* line = FindWidget("label_subtitle");
  SetControlText(line, subtitle);
  KitShowControl(line, !subtitle.empty());
  // This box always asks for input: any read-only content line stays hidden.
  KitShowControl(FindWidget("label_content"), !editable);
  KitShowControl(FindWidget("hbox_content_edited_container"), editable);
  edit_ = FindWidget("richedit_content_enabled");
  if (edit_ != nullptr) {
    KitShowControl(edit_, editable);
    KitEditClearSelection(edit_);
    KitSetFocus(edit_);  // the caret waits in the field
    KitSetControlAttribute(edit_, "prompttext", promptText);
    KitAttachReturnKeyHandler(edit_, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                                Confirm();
                                return true;
                              }));
    KitAttachTextChangeHandler(edit_, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                                 DropLineBreaks();
                                 return true;
                               }));
  }
  auto on = [this](GtkWidget* control, void (MsgBox::*answer)()) {
    KitAttachClickHandler(control, KitMakeWeakCallback(this, [this, answer](const KitEventArgs&) {
                            (this->*answer)();
                            return true;
                          }));
  };
  on(FindWidget("btn_ok"), &MsgBox::Confirm);
  on(FindWidget("button_connect"), &MsgBox::Confirm);
  on(FindWidget("btn_cancel"), &MsgBox::Cancel);
}

// A code is one line: a pasted line break would only make it wrong, so none stays.
void MsgBox::DropLineBreaks() {
  std::string t = KitEditGetText(edit_);
  const auto end =
      std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; });
  if (end == t.end()) return;
  t.erase(end, t.end());
  KitEditSetText(edit_, t);
}

void MsgBox::Confirm() {
  if (answered_) return;
  text_ = KitEditGetText(edit_);
  Answer(0);
  KitCloseWindow(id(), 1);
}

void MsgBox::Cancel() {
  if (answered_) return;
  Answer(1);
  KitCloseWindow(id(), 1);
}

void MsgBox::Answer(int result) {
  answered_ = true;  // once: a second click during the fade finds it set
  if (callback_) callback_(result, result == 0 ? text_ : std::string());
}

intptr_t MsgBox::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  if (!answered_) Answer(1);
  handled = false;
  return 0;
}

MsgBox::~MsgBox() {
  if (!answered_) Answer(1);
}

}  // namespace tolvane

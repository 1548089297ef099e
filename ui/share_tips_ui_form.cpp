/*
 * Fills the "Start Screen Sharing" confirmation's title and wires its two buttons, and passes each
 * way out to the callback at most once, guarded by answered_: the buttons answer through Answer,
 * while closing unanswered or destruction reports 1.
 */
#include "ui/share_tips_ui_form.h"

#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/weak_callback.h"

namespace tolvane {
namespace {

// The title's buffer holds 255 characters.
constexpr size_t kTitleMax = 255;

// Counts characters, not bytes: each step passes one lead byte and the 10xxxxxx bytes after it, so
// the cut never splits a character; "hé!" with count 2 keeps "hé", three bytes.
std::string FirstCharacters(const std::string& utf8, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < utf8.size() && n < count; ++n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

}  // namespace

void ShareTipsUIForm::OnLayoutReady() {
  SetControlText(FindWidget("label_title"),
                 FirstCharacters(KitGetLanguageString("STRID_SHARE_TITLE"), kTitleMax));
  KitAttachClickHandler(FindWidget("btn_accept"),
                        KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          Accept();
                          return true;
                        }));
  KitAttachClickHandler(FindWidget("btn_refuse"),
                        KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          Refuse();
                          return true;
                        }));
}

void ShareTipsUIForm::Answer(int result) {
  if (answered_) return;
  answered_ = true;  // once: a second click during the fade finds it set
  // The callback runs before the close, and answered_ is already set, so the closing handler that
  // follows does not report a refusal as well.
  if (callback) callback(result);
  KitCloseWindow(id(), 1);
}

intptr_t ShareTipsUIForm::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  if (!answered_) {
    answered_ = true;
    if (callback) callback(1);
  }
  // Leaves the close to its default handling after answering.
  handled = false;
  return 0;
}

ShareTipsUIForm::~ShareTipsUIForm() {
  if (!answered_ && callback) callback(1);
}

}  // namespace tolvane

#include "ui/code_prompt_box.h"

#include <utility>

#include "kit/language_table.h"

namespace tolvane {
namespace {

KitWindowId g_current = 0;  // UI thread

}  // namespace

MsgBox* CodePromptBox::Current() {
  auto* box = dynamic_cast<MsgBox*>(KitFindForm(g_current));
  return box != nullptr && !box->answered() ? box : nullptr;
}

MsgBox* CodePromptBox::Show(KitWindowId owner, MsgBox::Callback callback,
                            const std::string& panel) {
  if (MsgBox* open = Current()) open->Cancel();
  g_current = 0;
  auto* box = new MsgBox(KitGetLanguageString("STRID_TITLE_SCREENCODE"), std::move(callback));
  box->promptText = KitGetLanguageString("STRID_ENTERPINCODE");
  box->editable = true;
  box->buttonSet = 0;
  box->showCaption = true;
  if (!panel.empty()) {
    std::string line = KitGetLanguageString("STRID_CODE_PROMPT_PANEL");
    const size_t at = line.find("%s");
    box->subtitle = at != std::string::npos ? line.replace(at, 2, panel) : line + panel;
  }
  // A box whose window cannot be made is deleted, which answers cancel.
  if (!box->RunModal(owner)) return nullptr;
  g_current = box->id();
  return box;
}

}  // namespace tolvane

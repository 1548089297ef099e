#include "ui/byom_tip_form.h"

#include <utility>

#include "kit/kit_control.h"
#include "kit/weak_callback.h"
#include "ui/modal_form.h"

namespace tolvane {
namespace {

constexpr const char* kByomTipTitle = "BYOMTipForm";

}  // namespace

BYOMTipForm::BYOMTipForm(std::string textId) : textId_(std::move(textId)) {
  window_ = Create(0, kByomTipTitle, kDialogStyle | 0x8u);
}

void BYOMTipForm::OnLayoutReady() {
  if (GtkWidget* ok = FindWidget("btn_ok")) {
    KitAttachClickHandler(ok, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                            KitCloseWindow(id(), 1);
                            return true;
                          }));
  }
  if (GtkWidget* content = FindWidget("label_content")) KitSetLabelTextId(content, textId_);
}

std::vector<KitWindowId> BYOMTipForm::OpenTips() {
  std::vector<KitWindowId> tips;
  for (KitWindowId id : KitFindFormsByTitle(kByomTipTitle)) {
    if (dynamic_cast<BYOMTipForm*>(KitFindForm(id)) != nullptr) tips.push_back(id);
  }
  return tips;
}

KitWindowId BYOMTipForm::Show(const std::string& textId) {
  // A tip fading out after its own OK counts too: the new one replaces it at once.
  for (KitWindowId old : OpenTips()) KitSendMessage(old, kKitWmClose, 1);
  auto* tip = new BYOMTipForm(textId);
  const KitWindowId id = tip->window();
  if (id == 0) {
    tip->OnFinalMessage();
    return 0;
  }
  KitSetTopmost(id, true);
  KitCenterWindow(id);
  KitShowWindow(id, true, true);
  return id;
}

}  // namespace tolvane

#pragma once

#include <string>
#include <vector>

#include "kit/form.h"

namespace tolvane {

// The BYOM notice (skin "msg/msg_byom.xml"): topmost, without an owner, never holding
// the main window. At most one of ours is open; other programs' windows are not ours to
// close, whatever their title.
class BYOMTipForm : public KitForm {
 public:
  // Creates the window at once (not shown); window() is 0 when it could not be made.
  explicit BYOMTipForm(std::string textId);

  std::string WindowClassName() const override { return "BYOMTipForm"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return "msg_byom.xml"; }

  KitWindowId window() const { return window_; }

  // Closes our open BYOM tips at once (no fade), then shows a new one with the language
  // text of `textId`: topmost, centred on the work area of its monitor, with the focus.
  // Returns the new tip's window, 0 when it could not be made.
  static KitWindowId Show(const std::string& textId);
  // Our BYOM tips still open.
  static std::vector<KitWindowId> OpenTips();

 protected:
  void OnLayoutReady() override;

 private:
  std::string textId_;
  KitWindowId window_ = 0;
};

}  // namespace tolvane

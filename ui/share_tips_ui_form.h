#pragma once

#include <functional>
#include <string>

#include "ui/modal_form.h"

namespace tolvane {

// The "Start Screen Sharing" confirmation before a cast in network mode (skin
// "msg/ShareTipsUIForm.xml").
class ShareTipsUIForm : public ModalForm {
 public:
  // 0 accepted, 1 refused.
  using Callback = std::function<void(int result)>;

  ShareTipsUIForm() = default;

  std::string WindowClassName() const override { return "ShareTipsUIForm"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return "ShareTipsUIForm.xml"; }

  // May stay empty: the buttons then only close the form.
  Callback callback;

  void Accept() { Answer(0); }
  void Refuse() { Answer(1); }

 protected:
  ~ShareTipsUIForm() override;
  void OnLayoutReady() override;
  // Escape, the close request and the program's end refuse: the answer always comes.
  void OnEscape() override { Refuse(); }
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;

 private:
  void Answer(int result);
  bool answered_ = false;
};

}  // namespace tolvane

#pragma once

#include <functional>
#include <string>

#include "ui/modal_form.h"

namespace tolvane {

// A notice with the skin's picture, one text and OK (skin "msg/msg_icon.xml").
class MsgBoxWithIcon : public ModalForm {
 public:
  MsgBoxWithIcon() = default;

  std::string WindowClassName() const override { return "MsgBoxWithIcon"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return "msg_icon.xml"; }

  // Already translated; set before RunModal.
  std::string text;
  // Runs once when the box has gone, however it went (OK, Escape, the close request, a
  // window that could not be made, the program's end); it may only post work on.
  std::function<void()> closed;

 protected:
  ~MsgBoxWithIcon() override;
  void OnLayoutReady() override;
  void OnEscape() override { KitCloseWindow(id(), 1); }
};

// Shows the language text of `string_id` in a MsgBoxWithIcon over `owner`.
void ShowMsgBoxWithIcon(KitWindowId owner, const std::string& string_id);

}  // namespace tolvane

#pragma once

#include <functional>
#include <string>

#include "kit/kit_control.h"
#include "ui/modal_form.h"

namespace tolvane {

// The input box (skin "msg/msg.xml"): a title, one input line, OK and Cancel. The
// program's one use is the casting-code prompt (CodePromptBox).
class MsgBox : public ModalForm {
 public:
  // 0 confirmed (with the typed text), 1 cancelled (text empty).
  using Callback = std::function<void(int result, const std::string& text)>;

  MsgBox(std::string title, Callback callback);

  std::string WindowClassName() const override { return "MsgBox"; }
  std::string LayoutFolder() const override { return "msg"; }
  std::string LayoutFile() const override { return "msg.xml"; }

  std::string promptText;
  // The line under the title naming what the box asks for (the casting-code prompt: the
  // panel); hidden while empty.
  std::string subtitle;
  int buttonSet = 0;      // 0: OK and Cancel, the only set there is
  bool editable = true;   // the input line is shown
  bool showCaption = true;

  // The text the user confirmed ("" before).
  const std::string& text() const { return text_; }
  bool answered() const { return answered_; }

  // Answers as the buttons do; each is a no-op once the box has answered.
  void Confirm();
  void Cancel();

 protected:
  void OnLayoutReady() override;
  void OnEscape() override { Cancel(); }
  // Any other way the box goes (the window's close request, the program's end, a window
  // that could not be made) answers cancel, so a caller waiting always gets an answer.
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;
  ~MsgBox() override;

 private:
  void Answer(int result);
  void DropLineBreaks();

  std::string title_;
  std::string text_;
  Callback callback_;
  bool answered_ = false;
  GtkWidget* edit_ = nullptr;
};

}  // namespace tolvane

#pragma once

#include <string>

#include "kit/form.h"

namespace tolvane {

// The main window until the real main forms exist: the skin's "basic/basic.xml" under
// the main window title. Closing it ends the UI loop.
class MainWindowStandIn : public KitForm {
 public:
  explicit MainWindowStandIn(std::string title) : title_(std::move(title)) {}
  std::string WindowClassName() const override { return title_; }
  std::string LayoutFolder() const override { return "basic"; }
  std::string LayoutFile() const override { return "basic.xml"; }
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;

 private:
  std::string title_;
};

}  // namespace tolvane

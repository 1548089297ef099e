#pragma once

#include <string>

#include "ui/basic_form.h"

namespace tolvane {

// The network window: its device page with the panels found on the network.
class DuiSoftForm : public BasicForm {
 public:
  DuiSoftForm(WindowEngine* engine, std::string title)
      : BasicForm(engine, false, std::move(title)) {}
  void OnLayoutReady() override;

 protected:
  ~DuiSoftForm() override = default;
};

}  // namespace tolvane

#pragma once

#include <memory>
#include <string>

#include "ui/basic_form.h"
#include "ui/share_flow.h"

namespace tolvane {

// The network window: its device page with the panels found on the network.
class DuiSoftForm : public BasicForm {
 public:
  DuiSoftForm(WindowEngine* engine, std::string title)
      : BasicForm(engine, false, std::move(title)) {}
  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;

  // --- The share flow ---------------------------------------------------------------
  // Ends a cast and shows the start button (the stop button, the panel's stop, the
  // disconnect path).
  void StopShare() {
    if (shareFlow_) shareFlow_->StopShare();
  }
  ShareFlow* shareFlow() const { return shareFlow_.get(); }

 protected:
  ~DuiSoftForm() override = default;

 private:
  // Made when the layout is ready; its destructor joins the share threads.
  std::unique_ptr<ShareFlow> shareFlow_;
};

}  // namespace tolvane

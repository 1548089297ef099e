#pragma once

#include <string>

#include "ui/basic_form.h"

namespace tolvane {

// The dongle window: the dongle's connection state on its status pages.
class DuiHIDForm : public BasicForm {
 public:
  DuiHIDForm(WindowEngine* engine, std::string title)
      : BasicForm(engine, true, std::move(title)) {}
  void OnLayoutReady() override;

  // The status pages of "tabBox_connect_status_hid".
  enum StatusPage { kReady = 0, kConnected, kCasting, kNotConnected, kPaired, kPairing,
                    kPairingFailed };

 protected:
  ~DuiHIDForm() override = default;
};

}  // namespace tolvane

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/basic_form.h"

namespace tolvane {

// The dongle window: the dongle's connection state on its status pages, casting and
// reverse projection through the dongle, and the pairing timer. Its state and decisions
// live in the engine's DongleController; this window applies what the controller hands
// it (on the UI thread), mirrors the selections the controller reads and forwards its
// buttons and messages.
class DuiHIDForm : public BasicForm {
 public:
  static constexpr unsigned kPairingPeriodMs = 45000;
  static constexpr uintptr_t kPairingTimerId = 1;
  static constexpr int kClosingWaitMs = 800;

  // `pairing_period_ms` and `closing_wait_ms` differ in tests only.
  DuiHIDForm(WindowEngine* engine, std::string title, unsigned pairing_period_ms = kPairingPeriodMs,
             int closing_wait_ms = kClosingWaitMs)
      : BasicForm(engine, true, std::move(title)),
        pairing_period_ms_(pairing_period_ms),
        closing_wait_ms_(closing_wait_ms) {}
  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;

  // The status pages of "tabBox_connect_status_hid".
  enum StatusPage { kReady = 0, kConnected, kCasting, kNotConnected, kPaired, kPairing,
                    kPairingFailed };

  // UI thread: what the controller handed over.
  void ApplyDongleControls(const std::vector<DongleControlChange>& changes);
  void ShowDongleTip(DongleTip tip);
  void HideForSharing();
  unsigned pairingPeriodMs() const { return pairing_period_ms_; }

 protected:
  ~DuiHIDForm() override = default;

 private:
  DongleController* dongle() const { return engine() != nullptr ? engine()->Dongle() : nullptr; }
  GtkWidget* ControlOf(DongleControl control) const;
  void BindButtons();
  void MirrorSelections();
  bool OnShareStartClicked();
  bool OnReverseSelected();
  void StopCastingIfActive(int flag);
  void ShowByomTip(const char* string_id);

  const unsigned pairing_period_ms_;
  const int closing_wait_ms_;
};

}  // namespace tolvane

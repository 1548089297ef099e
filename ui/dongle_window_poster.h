#pragma once

#include "ui/window_engine.h"
#include "kit/window_messages.h"

namespace tolvane {

class DuiHIDForm;

// The dongle window as the dongle's controller sees it: every call, from any thread,
// becomes work queued for the UI thread, which drops it once the form has gone.
class DongleWindowPoster : public DongleWindow {
 public:
  explicit DongleWindowPoster(DuiHIDForm* form);
  void ApplyControls(std::vector<DongleControlChange> changes) override;
  void ShowTip(DongleTip tip) override;
  void StartPairingTimer() override;
  void KillPairingTimer() override;
  void ApplyShareControl(bool sharing) override;
  void Repaint() override;
  void PostDelayed(std::function<void()> task, unsigned delay_ms) override;
  std::atomic<int>& VirtualMonitorEnsured() override;

 private:
  DuiHIDForm* const form_;
  const KitWindowId window_;
  const unsigned period_ms_;
};

}  // namespace tolvane

#include "ui/dongle_window_poster.h"

#include "kit/form.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "ui/dui_hid_form.h"
#include "ui/tray_icon_host.h"

namespace tolvane {

DongleWindowPoster::DongleWindowPoster(DuiHIDForm* form)
    : form_(form), window_(form->id()), period_ms_(form->pairingPeriodMs()) {}

void DongleWindowPoster::ApplyControls(std::vector<DongleControlChange> changes) {
  DuiHIDForm* form = form_;
  KitPostToUiThread(KitMakeWeakCallback(form, [form, changes = std::move(changes)] {
    form->ApplyDongleControls(changes);
  }));
}

void DongleWindowPoster::ShowTip(DongleTip tip) {
  DuiHIDForm* form = form_;
  KitPostToUiThread(KitMakeWeakCallback(form, [form, tip] { form->ShowDongleTip(tip); }));
}

void DongleWindowPoster::StartPairingTimer() {
  KitKillTimer(window_, DuiHIDForm::kPairingTimerId);
  KitSetTimer(window_, DuiHIDForm::kPairingTimerId, period_ms_);
}

void DongleWindowPoster::KillPairingTimer() { KitKillTimer(window_, DuiHIDForm::kPairingTimerId); }

void DongleWindowPoster::ApplyShareControl(bool sharing) {
  if (!sharing) {
    windowRestoredFromTray = 0;
    return;
  }
  if (windowRestoredFromTray.load() != 0) return;
  DuiHIDForm* form = form_;
  KitPostToUiThread(KitMakeWeakCallback(form, [form] { form->HideForSharing(); }));
}

void DongleWindowPoster::Repaint() {
  const KitWindowId window = window_;
  KitPostToUiThread([window] {
    if (KitWindowExists(window)) KitInvalidateWindow(window);
  });
}

void DongleWindowPoster::PostDelayed(std::function<void()> task, unsigned delay_ms) {
  KitPostDelayedToUiThread(std::move(task), delay_ms);
}

std::atomic<int>& DongleWindowPoster::VirtualMonitorEnsured() { return virtualMonitorEnsured; }

}  // namespace tolvane

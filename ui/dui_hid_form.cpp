#include "ui/dui_hid_form.h"

#include <string>

#include "kit/form.h"
#include "kit/kit_control.h"
#include "kit/kit_menu.h"
#include "kit/language_table.h"
#include "kit/session_events.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"
#include "ui/byom_tip_form.h"
#include "ui/dongle_window_poster.h"
#include "ui/msg_box_with_icon.h"
#include "ui/tray_icon_host.h"
#include "ui/tv_mirror_tip_form.h"
#include "ui/update_toast.h"

namespace tolvane {

void DuiHIDForm::OnLayoutReady() {
  BasicForm::OnLayoutReady();
  if (engine() != nullptr) {
    const uint32_t v = engine()->AppVersion();
    KitSetLabelText(Control("label_soft_version_hid"),
                    "V" + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                        std::to_string((v >> 8) & 0xFF));
  }
  DongleController* controller = dongle();
  if (controller == nullptr) {
    // Without the dongle engine: its first page, nothing to cast.
    ApplyDongleControls({{DongleControl::kStatusPages, DongleControlOp::kPage, kReady, {}},
                         {DongleControl::kShareStart, DongleControlOp::kEnable, 0, {}},
                         {DongleControl::kShareStop, DongleControlOp::kShow, 0, {}},
                         {DongleControl::kReverseBox, DongleControlOp::kEnable, 0, {}}});
    return;
  }
  controller->AttachWindow(std::make_shared<DongleWindowPoster>(this));
  MirrorSelections();
  // The first page and the pairing timer; then the plug pass opens the link a second
  // later and the handlers take the dongle's commands.
  controller->OnLayoutReady();
  engine()->StartDonglePlugThread();
  engine()->RegisterDongleHandlers();
  if (Control("btn_share_start") != nullptr) BindButtons();
}

// The controller reads these selections from the dongle's threads.
void DuiHIDForm::MirrorSelections() {
  DongleController* controller = dongle();
  auto mirror = [this, controller](const char* name, bool desktop, bool extend) {
    GtkWidget* option = Control(name);
    if (option == nullptr) return;
    KitAttachSelectHandler(option, KitMakeWeakCallback(this, [controller, desktop, extend](
                                                                 const KitEventArgs&) {
                             controller->SetDesktopOptionSelected(desktop);
                             controller->SetExtendOptionSelected(extend);
                             return true;
                           }));
  };
  mirror("share_content_desktop", true, false);
  mirror("share_content_extend", false, true);
  mirror("share_content_window", false, false);
  controller->SetDesktopOptionSelected(KitIsOptionSelected(Control("share_content_desktop")));
  controller->SetExtendOptionSelected(KitIsOptionSelected(Control("share_content_extend")));
  controller->SetShareContentShown(false);
  for (const char* name : {"share_options_hid", "share_device_list"}) {
    if (GtkWidget* c = Control(name)) {
      KitAttachClickHandler(c, KitMakeWeakCallback(this, [this, controller](const KitEventArgs&) {
                              controller->SetShareContentShown(dongleShareContentShown());
                              return true;
                            }));
    }
  }
}

void DuiHIDForm::BindButtons() {
  KitAttachClickHandler(Control("btn_share_start"),
                        KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          return OnShareStartClicked();
                        }));
  KitAttachClickHandler(Control("btn_share_stop"),
                        KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          dongle()->ToggleShare(1);
                          return true;
                        }));
  GtkWidget* reverse = Control("btn_rshare_start");
  if (reverse == nullptr) return;
  KitAttachSelectHandler(reverse, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                           return OnReverseSelected();
                         }));
  KitAttachUnselectHandler(reverse, KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                             dongle()->OnReverseBoxUnselected();
                             return true;
                           }));
}

bool DuiHIDForm::OnShareStartClicked() {
  if (DongleController::StartRefusedByLevel()) {
    ShowEditionToast(id());
  } else {
    dongle()->ToggleShare(1);
  }
  return true;
}

bool DuiHIDForm::OnReverseSelected() {
  GtkWidget* reverse = Control("btn_rshare_start");
  if (DongleController::ReverseRefusedByLevel()) {
    ShowEditionToast(id());
    KitSelectOption(reverse, false, false);
    dongle()->SetReverseBoxSelected(false);
    return true;
  }
  dongle()->SetReverseBoxSelected(true);
  KitSetLabelText(reverse, KitGetLanguageString("STRID_RSHARE_STOP"));
  dongle()->ToggleReverseShare();
  return true;
}

GtkWidget* DuiHIDForm::ControlOf(DongleControl control) const {
  switch (control) {
    case DongleControl::kStatusPages: return Control("tabBox_connect_status_hid");
    case DongleControl::kTopContainer: return Control("vBox_Content_Top_Container");
    case DongleControl::kShareStart: return Control("btn_share_start");
    case DongleControl::kShareStop: return Control("btn_share_stop");
    case DongleControl::kReverseBox: return Control("btn_rshare_start");
    case DongleControl::kShareOptions: return Control("share_options_hid");
    case DongleControl::kGuide1: return Control("label_dp_diff_usb_1");
    case DongleControl::kGuide2: return Control("label_dp_diff_usb_2");
    case DongleControl::kGuide3: return Control("label_dp_diff_usb_3");
    case DongleControl::kGuide4: return Control("label_dp_diff_usb_4");
    case DongleControl::kNotConnectedTitle: return Control("label_hid_not_connected");
    case DongleControl::kNotConnectedText: return Control("label_hid_not_connected_tip");
  }
  return nullptr;
}

void DuiHIDForm::ApplyDongleControls(const std::vector<DongleControlChange>& changes) {
  for (const DongleControlChange& change : changes) {
    GtkWidget* c = ControlOf(change.control);
    if (c == nullptr) continue;
    switch (change.op) {
      case DongleControlOp::kShow: KitShowControl(c, change.value != 0); break;
      case DongleControlOp::kEnable: KitEnableControl(c, change.value != 0); break;
      case DongleControlOp::kSelectSilently: KitSelectOption(c, change.value != 0, false); break;
      case DongleControlOp::kPage: KitTabBoxSelectPage(c, change.value); break;
      case DongleControlOp::kBackground:
        // While the share choice covers the pages, the choice keeps its plain background.
        if (!dongleShareContentShown()) KitSetBackgroundImage(c, change.text);
        break;
      case DongleControlOp::kTextId:
        if (change.control == DongleControl::kReverseBox) {
          KitSetLabelText(c, KitGetLanguageString(change.text));
        } else {
          KitSetLabelTextId(c, change.text);
        }
        break;
    }
  }
}

void DuiHIDForm::ShowDongleTip(DongleTip tip) {
  switch (tip) {
    case DongleTip::kEditionToast: return ShowEditionToast(id());
    case DongleTip::kMonitorKindBox: return ShowMsgBoxWithIcon(id(), "STRID_NOT_TYPECMONITOR");
    case DongleTip::kDriverBox: return ShowMsgBoxWithIcon(id(), "STRID_NOT_LOADEDDRIVE");
    case DongleTip::kReverseRunning: return ShowTVMirrorTip(id(), "STRID_TV_MIRROR_CLOSE_FIRST");
    case DongleTip::kExitMirror: return ShowTVMirrorTip(id(), "STRID_PLEASE_EXIT_MIRROR");
    case DongleTip::kOtherDeviceRefusal:
    case DongleTip::kSpeakerOnlyRefusal: {
      ShowTVMirrorTip(id(), tip == DongleTip::kOtherDeviceRefusal ? "STRID_EXIST_DEVICE_RSAHRE"
                                                                  : "STRID_ONLY_SPEAKER");
      KitSetControlAttribute(Control("btn_rshare_start"), "selected", "false");
      return;
    }
  }
}

// A dongle that shares by itself hides the window (and the settings menu) until the user
// brings it back from the tray.
void DuiHIDForm::HideForSharing() {
  if (KitMenu* menu = menuWindow().get()) menu->Close();
  HideMainWindowToTray(id());
}

void DuiHIDForm::StopCastingIfActive(int flag) {
  if (engine() != nullptr && engine()->CastState() == CAST_ACTIVE) engine()->StopSharing(flag);
}

void DuiHIDForm::ShowByomTip(const char* string_id) {
  if (string_id != nullptr) BYOMTipForm::Show(string_id);
}

intptr_t DuiHIDForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  DongleController* controller = dongle();
  switch (message) {
    case kKitWmTimer:
      if (wParam == kPairingTimerId && controller != nullptr) controller->OnPairingTimer();
      break;
    case kKitWmDeviceChange:
      if ((wParam == kKitDbtDeviceArrival || wParam == kKitDbtDeviceRemoveComplete) &&
          engine() != nullptr) {
        engine()->StartDonglePlugThread();
      }
      break;
    case UWM_CAPTURE_SOURCE:
      if (controller != nullptr) controller->OnCaptureSource(wParam);
      break;
    case UWM_DONGLE_TROUBLE:
      if (controller != nullptr) controller->OnDongleStatus(nullptr, 0);
      break;
    case UWM_STOP_CASTING:
    case UWM_RECEIVER_NOT_READY:
      StopCastingIfActive(1);
      break;
    case UWM_RECEIVER_LOCKED:
      ShowByomTip("STRID_TIP_LOCKED");
      break;
    case UWM_BYOM_STATE:
      ShowByomTip(wParam != 0 ? "STRID_BYOM_TIP6" : "STRID_TIP5");
      break;
    case UWM_BYOM_TIP:
      if (controller != nullptr) ShowByomTip(controller->ByomTip(static_cast<intptr_t>(wParam)));
      break;
    case UWM_RECEIVER_TOO_OLD:
      KitShowControl(Control("btn_share_start"), true);
      KitShowControl(Control("btn_share_stop"), false);
      ShowEditionToast(id());
      break;
    case UWM_EXTERNAL_STOP:
      StopCastingIfActive(0);
      break;
    case UWM_CAST_ENDED:
      if (GtkWidget* start = Control("btn_share_start"); start != nullptr && !KitIsControlVisible(start)) {
        KitShowControl(start, true);
        KitShowControl(Control("btn_share_stop"), false);
        if (engine() != nullptr) engine()->StopSharing(1);
      }
      break;
    case UWM_DONGLE_ATTACHED:
      if (controller != nullptr) controller->OnDongleAttached();
      break;
    case UWM_DONGLE_REMOVED:
      KitCloseWindow(id());
      break;
    default:
      break;
  }
  return BasicForm::OnWindowMessage(message, wParam, lParam);
}

intptr_t DuiHIDForm::OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                                     bool& handled) {
  if (DongleController* controller = dongle()) {
    engine()->RemoveDongleStatusHandler();
    controller->OnClosing(closing_wait_ms_);
    controller->AttachWindow(nullptr);
  }
  return BasicForm::OnWindowClosing(message, wParam, lParam, handled);
}

}  // namespace tolvane

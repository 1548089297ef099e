#include "ui/basic_form.h"

#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "ui/tray_icon_host.h"

namespace tolvane {

BasicForm::BasicForm(WindowEngine* engine, bool dongle_form, std::string title)
    : engine_(engine), dongle_form_(dongle_form), title_(std::move(title)) {}

void BasicForm::OnLayoutReady() {
  SetupControls();
  AddTrayIcon(id());
}

void BasicForm::SetLanguageText(const char* control, const char* string_id) {
  if (GtkWidget* c = Control(control)) KitSetLabelText(c, KitGetLanguageString(string_id));
}

// Every control is looked up by its skin name and skipped when the layout lacks it.
void BasicForm::SetupControls() {
  frame_device_list_ = Control("frame_device_list");
  frame_share_content_ = Control("frame_share_content");
  KitShowControl(frame_device_list_, true);
  KitShowControl(frame_share_content_, false);

  SetLanguageText("label_device_connect_info", "STRID_INFO_DEVICE_NOCONNECT");
  SetLanguageText("btn_device_list", "STRID_DEVICE_LIST");
  SetLanguageText("btn_share_code", "STRID_DEVICE_IP_CODE");
  if (GtkWidget* searching = Control("label_searching")) {
    KitSetLabelText(searching, KitGetLanguageString("STRID_SEARCHING"));
    KitShowControl(searching, true);
  }
  SetLanguageText("btn_share_start", "STRID_SHARE_START");
  SetLanguageText("btn_share_stop", "STRID_SHARE_STOP");
  SetLanguageText("btn_rshare_start", "STRID_RSHARE_START");

  if (GtkWidget* desktop = Control("share_content_desktop")) {
    KitSelectOption(desktop, true, false);
    SetLanguageText("share_content_desktop", "STRID_SHARE_DESKTOP");
    SetLanguageText("share_content_extend", "STRID_SHARE_EXTEND_SCREEN");
    SetLanguageText("share_content_window", "STRID_SHARE_WINDOW");
    // Only the window list's own selection picks the window option.
    KitEnableControl(Control("share_content_window"), false);
  }
  auto bind_click = [this](GtkWidget* control, bool (BasicForm::*handler)(const KitEventArgs&)) {
    if (control == nullptr) return;
    KitAttachClickHandler(control, KitMakeWeakCallback(this, [this, handler](const KitEventArgs& a) {
                            return (this->*handler)(a);
                          }));
  };
  bind_click(Control("share_options"), &BasicForm::OnShareOptionsClicked);
  bind_click(Control("share_device_list"), &BasicForm::OnShareDeviceListClicked);
  KitShowControl(Control("share_options_hid"), false);

  if (!dongle_form_) return;
  bind_click(Control("share_options_hid"), &BasicForm::OnShareOptionsClicked);
  KitSetBackgroundImage(Control("vBox_Content_Top_Container"), "bg0.png");
  KitShowControl(Control("hBox_footer_multiplex"), false);
  KitShowControl(Control("hBox_footer_hid"), true);
  KitShowControl(frame_device_list_, false);
  KitSetBackgroundColour(Control("hBox_titlebar"), "");
  KitShowControl(Control("splitline_top"), false);
  KitShowControl(Control("label_title"), false);
}

bool BasicForm::OnShareOptionsClicked(const KitEventArgs&) {
  KitShowControl(frame_device_list_, false);
  KitShowControl(frame_share_content_, true);
  window_list_active_ = true;
  if (dongle_form_) {
    KitSetBackgroundImage(Control("vBox_Content_Top_Container"), "");
    KitShowControl(Control("hBox_footer_multiplex"), true);
    KitShowControl(Control("splitline_top"), true);
    // Both windows share one layout: the choices themselves are on "secondPage", and the
    // dongle's status pages give way to them.
    KitShowControl(Control("hBox_footer_hid"), false);
    KitShowControl(Control("hBox_second_page_header"), false);  // the frame has its own
    KitShowControl(Control("secondPage"), true);
    dongle_share_content_shown_ = true;
  }
  return true;
}

bool BasicForm::OnShareDeviceListClicked(const KitEventArgs&) {
  if (dongle_form_) {
    KitShowControl(frame_device_list_, false);
    const bool casting = engine_ != nullptr && engine_->CastState() == CAST_ACTIVE;
    KitSetBackgroundImage(Control("vBox_Content_Top_Container"), casting ? "bg_ing.png" : "bg0.png");
    KitShowControl(Control("hBox_footer_multiplex"), false);
    KitShowControl(Control("splitline_top"), false);
    KitShowControl(Control("secondPage"), false);
    KitShowControl(Control("hBox_second_page_header"), true);
    KitShowControl(Control("hBox_footer_hid"), true);
    dongle_share_content_shown_ = false;
  } else {
    KitShowControl(frame_device_list_, true);
  }
  KitShowControl(frame_share_content_, false);
  window_list_active_ = false;
  return true;
}

intptr_t BasicForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (message == UWM_TRAY_ICON) OnTrayIconMessage(id(), lParam);
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

intptr_t BasicForm::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  window_list_active_ = false;
  handled = false;
  KitPostQuitMessage(0);
  return 0;
}

intptr_t BasicForm::OnWindowDestroyed(unsigned, uintptr_t, intptr_t, bool& handled) {
  DeleteTrayIcon(id());
  handled = false;
  return 0;
}

}  // namespace tolvane

#include "ui/basic_form.h"

#include "ui/dui_sys_about_dialog.h"
#include "ui/refusal_tip.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <vector>

#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/tray_icon.h"
#include "kit/window_messages.h"
#include "kit/language_table.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"
#include "platform/x11/shareable_windows.h"
#include "ui/tray_icon_host.h"
#include "ui/update_toast.h"

namespace tolvane {

std::atomic<int> virtualMonitorEnsured{0};
std::atomic<KitWindowId> soundNotifyWindow{0};

namespace {
constexpr int kMenuWidth = 144;
// Three lines to read, one of them a setting to note.
constexpr unsigned kNoMonitorToastMs = 8000;
constexpr unsigned kWindowGoneToastMs = 6000;

std::vector<uint8_t> LittleEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string PrepareStagingFolder() {
  std::string home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    home = data;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    home = std::string(user) + "/.local/share";
  } else {
    return "";
  }
  const std::string folder = home + "/Vorlet/FileShare";
  if (IsDirectory(folder)) return folder + "/";
  // Only the last level is made: without "Vorlet" there is no staging folder.
  return mkdir(folder.c_str(), 0700) == 0 ? folder + "/" : "";
}

BasicForm::BasicForm(WindowEngine* engine, bool dongle_form, std::string title)
    : engine_(engine), dongle_form_(dongle_form), title_(std::move(title)) {}

void BasicForm::OnLayoutReady() {
  PrepareStagingFolder();
  SetupControls();
  AddTrayIcon(id());
  if (engine_ != nullptr) {
    engine_->SetRefusalTipHandler(MakeRefusalTipHandler(id()));
    // "BYOM-Media" becomes the default speaker in the background; closing gives the
    // user's back.
    engine_->StartByomSetup();
  }
}

void BasicForm::SetLanguageText(const char* control, const char* string_id) {
  if (GtkWidget* c = Control(control)) KitSetLabelText(c, KitGetLanguageString(string_id));
}

// Every control is looked up by its skin name and skipped when the layout lacks it.
void BasicForm::SetupControls() {
  soundNotifyWindow = id();
  if (GtkWidget* settings = Control("settingbtn")) {
    KitAttachClickHandler(settings, KitMakeWeakCallback(this, [this](const KitEventArgs& a) {
                            return ShowSettingsMenu(a);
                          }));
  }
  window_list_box_ = Control("list_windows");
  if (window_list_box_ != nullptr) {
    window_items_ = std::make_unique<WindowItemProvider>("basic/item.xml");
    KitTileBoxSetProvider(window_list_box_, window_items_.get());
    // A tile box's select is its own event (the tile's index and the previous one).
    KitAttachEventHandler(window_list_box_, KitEventType::kTileSelect,
                          KitMakeWeakCallback(this, [this](const KitEventArgs& a) {
                            return OnWindowItemSelected(a);
                          }));
    const char* display = gdk_display_get_name(gdk_display_get_default());
    // Without its thread the list stays empty; the other sources still cast.
    StartThread(window_list_thread_,
                [this, name = std::string(display != nullptr ? display : "")] {
                  WindowListThread(name);
                },
                "window list");
  }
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
    // The options live as long as the form: plain closures are enough.
    KitAttachSelectHandler(desktop, [this](const KitEventArgs&) {
      OnDesktopOptionSelected();
      return true;
    });
    KitAttachSelectHandler(Control("share_content_extend"), [this](const KitEventArgs&) {
      OnExtendOptionSelected();
      return true;
    });
    KitAttachSelectHandler(Control("share_content_window"), [this](const KitEventArgs&) {
      OnWindowOptionSelected();
      return true;
    });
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

  if (!dongle_form_) {
    // The virtual monitor is an output of the X server here: nothing to install. A cast of
    // the extended desktop begins once the wait for the second output has ended.
    if (virtualMonitorEnsured.exchange(1) == 0 && engine_ != nullptr) {
      engine_->StartSecondOutputWait();
    }
    return;
  }
  bind_click(Control("share_options_hid"), &BasicForm::OnShareOptionsClicked);
  KitSetBackgroundImage(Control("vBox_Content_Top_Container"), "bg0.png");
  KitShowControl(Control("hBox_footer_multiplex"), false);
  KitShowControl(Control("hBox_footer_hid"), true);
  KitShowControl(frame_device_list_, false);
  KitSetBackgroundColour(Control("hBox_titlebar"), "");
  KitShowControl(Control("splitline_top"), false);
  KitShowControl(Control("label_title"), false);
}

BasicForm::~BasicForm() { StopWindowListThread(); }

void BasicForm::StopWindowListThread() {
  running_ = false;
  form_event_.Signal();
  if (window_list_thread_.joinable()) window_list_thread_.join();
}

void BasicForm::WindowListThread(std::string display_name) {
  Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (d == nullptr) return;
  const int own_pid = getpid();
  const auto now = [] {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  std::vector<ShareableWindow> list;
  // A change of the windows shows at the next wake; titles and thumbnails refresh every
  // other quiet wake while nothing is cast, and at once when the page asks (the form
  // event), whichever wait the signal lands in.
  bool refresh_now = true;
  int quiet_wakes = 0;
  while (running_) {
    if (window_list_active_) {
      const bool changed = EnumShareableWindows(d, own_pid, selected_window_, &list);
      const bool casting = engine_ != nullptr && engine_->CastState() == CAST_ACTIVE;
      if (changed || refresh_now || (!casting && ++quiet_wakes >= 2)) {
        window_items_->Update(list, selected_window_, now());
        quiet_wakes = 0;
      }
    }
    if (!running_) break;
    refresh_now = form_event_.TimedWait(1000);
  }
  XCloseDisplay(d);
}

bool BasicForm::OnWindowItemSelected(const KitEventArgs& args) {
  if (window_items_ == nullptr) return true;
  if (args.lParam == WindowItemProvider::kReannounce) {
    KitTileBoxRefresh(window_list_box_);
    return true;
  }
  const int index =
      static_cast<int>(args.wParam) + static_cast<int>(KitTileBoxFirstVisibleIndex(window_list_box_));
  WindowItem item;
  window_items_->SelectAt(index, &item);
  selected_window_ = item.hWnd;
  KitSelectOption(Control("share_content_window"), true, true);
  ApplyShareOptionsClass("btn_wnd_share_options_window");
  // Already selected, the option raises nothing: the cast still takes the new window.
  if (engine_ != nullptr) engine_->SetShareType(SHARE_WINDOW, selected_window_);
  KitTileBoxRefresh(window_list_box_);
  return true;
}

bool BasicForm::OnShareOptionsClicked(const KitEventArgs&) {
  KitShowControl(frame_device_list_, false);
  KitShowControl(frame_share_content_, true);
  window_list_active_ = true;
  form_event_.Signal();  // the list refreshes at once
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

void BasicForm::ApplyShareOptionsClass(const char* style_class) {
  if (GtkWidget* c = Control("share_options")) KitApplyStyleClass(c, style_class);
  if (GtkWidget* c = Control("share_options_hid")) KitApplyStyleClass(c, style_class);
}

void BasicForm::SetShareType(int type) {
  if (type == 0 || type == 1) ForgetChosenWindow();
  if (engine_ == nullptr) return;
  engine_->SetShareType(type == 0 ? SHARE_MIRROR : type == 1 ? SHARE_EXTEND : SHARE_WINDOW,
                        selected_window_);
  GtkWidget* extend = Control("share_content_extend");
  if (extend != nullptr && KitIsOptionSelected(extend)) {
    if (DongleDp() == 0) {
      engine_->SendDongleCommand(HID_CMD_EXTEND,
                                 LittleEndian32(static_cast<uint32_t>(virtualMonitorEnsured.load())));
    }
    engine_->SetExtendActive(true);
    engine_->EnableVirtualMonitor(true);
    if (!engine_->FindVirtualMonitor()) engine_->ExtendDesktop();
  } else {
    engine_->SetExtendActive(false);
    engine_->EnableVirtualMonitor(false);
  }
}

// The desktop or the monitor is cast now: no window stays chosen, nor framed in the list.
void BasicForm::ForgetChosenWindow() {
  selected_window_ = 0;
  if (window_items_ == nullptr) return;
  window_items_->SetSelectedIndex(-1);
  KitTileBoxRefresh(window_list_box_);
}

int BasicForm::DongleDp() const { return engine_ != nullptr ? engine_->DongleDp() : 0; }

void BasicForm::OnDesktopOptionSelected() {
  window_list_active_ = false;
  ApplyShareOptionsClass("btn_wnd_share_options_desktop");
  SetShareType(0);
}

// The extended desktop needs no administrator here (the X server's outputs are the
// user's to arrange) and every supported system can extend, so the choice always holds.
void BasicForm::OnExtendOptionSelected() {
  window_list_active_ = false;
  ApplyShareOptionsClass("btn_wnd_share_options_monitor");
  SetShareType(1);
}

void BasicForm::OnMonitorCastEnded() {
  if (engine_ == nullptr || engine_->ShareType() != SHARE_EXTEND || engine_->FindVirtualMonitor()) {
    return;
  }
  Trace("window: the monitor cast ended without a virtual monitor; Desktop is chosen");
  ChooseDesktopAfterEnd("STRID_TOAST_NO_MONITOR", kNoMonitorToastMs);
}

void BasicForm::OnCastWindowGone() {
  Trace("window: the cast window was closed; Desktop is chosen");
  if (window_items_ != nullptr && selected_window_ != 0) window_items_->Remove(selected_window_);
  ChooseDesktopAfterEnd("STRID_TOAST_WINDOW_GONE", kWindowGoneToastMs);
}

// A cast that ended for want of its source: the next Start casts the desktop, and the
// user reads why.
void BasicForm::ChooseDesktopAfterEnd(const char* toast_id, unsigned toast_ms) {
  GtkWidget* desktop = Control("share_content_desktop");
  if (desktop != nullptr) {
    KitSelectOption(desktop, true, true);  // its handler forgets the window, switches the monitor off
  } else {
    SetShareType(0);
  }
  ShowToast(id(), toast_id, toast_ms);
}

void BasicForm::OnWindowOptionSelected() {
  window_list_active_ = true;
  ApplyShareOptionsClass("btn_wnd_share_options_window");
  SetShareType(2);
}

bool BasicForm::ShowSettingsMenu(const KitEventArgs& args) {
  KitRect r;
  if (!KitGetControlRect(args.sender, &r)) return true;
  // 144 wide, opening to the left of the button just below its top edge.
  int x = r.left - KitScaled(kMenuWidth), y = r.top + KitScaled(23);
  KitClientToScreen(id(), &x, &y);
  KitMenu* menu = KitMenuConstruct();
  if (!menu->ShowAt("menu", "settings_menu.xml", x, y)) return true;
  menu_window_ = menu->Handle();
  if (GtkWidget* sw = menu->FindControl("option_audio_sw")) KitSelectOption(sw, audio_option_, false);
  KitShowControl(menu->FindControl("item_about"), !dongle_form_);
  menu->FitToContent();  // no empty row where an item is hidden
  for (const char* item : {"item_audio_sw", "item_about"}) {
    if (GtkWidget* c = menu->FindControl(item)) {
      // A click lands on the text, the switch or the row around them: whichever it was,
      // the item it is in is the one chosen.
      KitAttachClickHandler(c, KitMakeWeakCallback(this, [this, c, item](const KitEventArgs& a) {
                              KitEventArgs chosen = a;
                              chosen.sender = c;
                              chosen.senderName = item;
                              return OnSettingsMenuItem(chosen);
                            }));
    }
  }
  return true;
}

bool BasicForm::OnSettingsMenuItem(const KitEventArgs& args) {
  if (args.senderName == "item_audio_sw") {
    KitMenu* menu = menu_window_.get();
    GtkWidget* sw = menu != nullptr ? menu->FindControl("option_audio_sw") : nullptr;
    if (sw == nullptr) return true;
    const bool on = !KitIsOptionSelected(sw);
    KitSelectOption(sw, on, false);
    audio_option_ = on;
    if (engine_ == nullptr) return true;
    if (dongle_form_ && DongleDp() != 0) {
      // The dongle on the display port plays the sound itself: 1 switches it off.
      engine_->SendDongleCommand(HID_CMD_AUDIO_SWITCH, LittleEndian32(on ? 0 : 1));
    } else {
      engine_->SetAudioEnabled(on);
    }
  } else if (args.senderName == "item_about") {
    // The dongle on the display port has no way to the panel; the senders say so by
    // returning an error, which changes nothing here.
    if (engine_ != nullptr) engine_->SendToPanel(MSG_VIEWER_SOUND_ON, {});
    ShowAboutDialog();
  }
  return true;
}

void BasicForm::ShowAboutDialog() {
  ::tolvane::ShowAboutDialog(id(), engine_ != nullptr ? engine_->AppVersion() : 0);
}

intptr_t BasicForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case UWM_TRAY_ICON:
      OnTrayIconMessage(id(), lParam);
      break;
    case kKitRaiseRequest:
      // Another start of the program: the window comes back as from the tray icon.
      OnTrayIconMessage(id(), kKitWmLButtonDown);
      break;
    case kKitWmQueryEndSession:
      // The session ends: the virtual monitor goes with it.
      if (virtualMonitorEnsured.exchange(0) == 1 && engine_ != nullptr) {
        engine_->EnableVirtualMonitor(false);
      }
      break;
    case kKitWmDisplayChange:
      // The engine re-reads the layout in every mode (touch geometry, capture size); the
      // extended-desktop mapping it updates only on the display port.
      if (engine_ != nullptr) engine_->OnDisplayChange();
      break;
    case UWM_VIEWER_SOUND_ON:
    case UWM_VIEWER_SOUND_OFF:
      if (engine_ != nullptr) engine_->OnViewerSound(message == UWM_VIEWER_SOUND_ON);
      break;
    case UWM_STOP_CASTING:
      // After the window's own stop handling: the cast is over by now.
      if (wParam == 1) OnMonitorCastEnded();
      break;
    case kKitWmCommand:
      if (wParam == kCommandCastWindowGone) OnCastWindowGone();
      break;
    default:
      break;
  }
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

intptr_t BasicForm::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  window_list_active_ = false;
  StopWindowListThread();
  if (engine_ != nullptr) {
    engine_->SetRefusalTipHandler(nullptr);
    engine_->CloseByomSetup();
  }
  handled = false;
  KitPostQuitMessage(0);
  return 0;
}

intptr_t BasicForm::OnWindowDestroyed(unsigned, uintptr_t, intptr_t, bool& handled) {
  StopWindowListThread();
  if (window_list_box_ != nullptr) KitTileBoxSetProvider(window_list_box_, nullptr);
  DeleteTrayIcon(id());
  handled = false;
  return 0;
}

}  // namespace tolvane

#include "ui/dui_soft_form.h"

#include <gtk/gtk.h>

#include <chrono>
#include <vector>

#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/tile_box.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/utf16_text.h"
#include "ui/byom_tip_form.h"
#include "ui/device_page_rules.h"
#include "ui/update_toast.h"

namespace tolvane {
namespace {

constexpr size_t kMaxCodeText = 32;

bool SameIp(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The BYOM notice codes of UWM_BYOM_TIP.
const char* ByomTipText(intptr_t code) {
  switch (code) {
    case 0: return "STRID_BYOM_TIP1";
    case -1: return "STRID_BYOM_TIP2";
    case -2: return "STRID_BYOM_TIP3";
    case -3: return "STRID_TIP5";
    case -4: return "STRID_BYOM_TIP4";
    case -5: return "STRID_BYOM_TIP7";
    default: return "STRID_BYOM_TIP5";
  }
}

}  // namespace

DuiSoftForm::DuiSoftForm(WindowEngine* engine, std::string title)
    : BasicForm(engine, false, std::move(title)) {}

DuiSoftForm::~DuiSoftForm() { StopTileLoop(); }

void DuiSoftForm::OnLayoutReady() { InitPages(); }

void DuiSoftForm::InitPages() {
  BasicForm::OnLayoutReady();
  if (engine() != nullptr) engine()->SetCaptureSize(1920, 1080);
  BindControls();
  ShareFlow::Options share;
  share.audioOption = [this] { return audioOption(); };
  shareFlow_ = std::make_unique<ShareFlow>(this, engine(), std::move(share));
  shareFlow_->Bind();
  KitEnableControl(Control("btn_share_start"), false);
  KitShowControl(Control("btn_share_stop"), false);
  KitEnableControl(Control("btn_rshare_start"), false);
  ShowInputPane(0);
  StartDiscovery();
  SetupTilePage();
}

// Every handler returns true: the event stops at its control.
void DuiSoftForm::BindControls() {
  auto bind = [this](void (*attach)(GtkWidget*, KitEventHandler), const char* name,
                     std::function<void()> action) {
    if (GtkWidget* c = Control(name)) {
      attach(c, KitMakeWeakCallback(this, [action = std::move(action)](const KitEventArgs&) {
               action();
               return true;
             }));
    }
  };
  bind(KitAttachSelectHandler, "btn_device_list", [this] { ShowInputPane(0); });
  bind(KitAttachSelectHandler, "btn_share_code", [this] { ShowInputPane(1); });
  bind(KitAttachTextChangeHandler, "edit_code_or_ip", [this] { FilterCodeInput(); });
  bind(KitAttachReturnKeyHandler, "edit_code_or_ip", [this] { OnConnectClicked(); });
  bind(KitAttachClickHandler, "btn_connect", [this] { OnConnectClicked(); });
  // The share buttons and the reverse check box are the share flow's.
}

void DuiSoftForm::StartDiscovery() {
  if (engine() == nullptr) return;
  // Every change of the registry lands here (a burst of replies can bring several):
  // one update waits on the UI thread at a time.
  auto update = KitMakeWeakCallback(this, [this] {
    discovery_update_posted_ = false;
    ShowDevicePage();
    UpdateDeviceInfo(engine()->PanelSessionUp());
  });
  discovery_started_ = engine()->StartDiscovery([this, update] {
    if (!discovery_update_posted_.exchange(true)) KitPostToUiThread(update);
  });
}

void DuiSoftForm::SetupTilePage() {
  four_list_ = Control("tileBox_device_list");
  three_list_ = Control("tileBox_device_list_three");
  connect_info_ = Control("vantor_label_device_connect_info");
  searching_box_ = Control("vBox_label_searching");
  // Rows below the pane's height scroll: the scroll bar stays in sight so that they are
  // not missed.
  GtkWidget* rows = Control("hbox_finded_device_list");
  if (rows != nullptr && GTK_IS_SCROLLED_WINDOW(rows)) {
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(rows), FALSE);
  }
  // One provider per list for the window's life: a pass refills it in the registry's order,
  // so the tiles stay (no rebuild under the pointer) and nothing posted outlives its data.
  four_items_ = std::make_unique<DeviceVItemProvider>("basic/device_item.xml");
  three_items_ = std::make_unique<DeviceVItemProvider>("basic/device_item_larger.xml");
  for (GtkWidget* list : {four_list_, three_list_}) {
    if (list == nullptr) continue;
    KitTileBoxSetProvider(list, ProviderOf(list));
    KitAttachEventHandler(list, KitEventType::kTileSelect,
                          KitMakeWeakCallback(this, [this](const KitEventArgs& a) {
                            return OnDeviceTileSelected(a);
                          }));
  }
  if (engine() != nullptr) {
    // Without its thread the list stays empty; a typed address or code still connects.
    if (!StartThread(tile_loop_thread_, [this] { DeviceTileLoop(); }, "tile loop")) {
      tile_loop_running_ = false;
    }
    tile_loop_event_.Signal();
  }
  GtkWidget* main_page = Control("mainPage");
  GtkWidget* second_page = Control("secondPage");
  if (GtkWidget* enter = Control("enterSecondPage")) {
    KitAttachClickHandler(enter, KitMakeWeakCallback(this, [=, this](const KitEventArgs& a) {
                            KitShowControl(main_page, false);
                            KitShowControl(second_page, true);
                            OnShareOptionsClicked(a);  // the window list refreshes
                            return true;
                          }));
  }
  if (GtkWidget* back = Control("returnBtn")) {
    KitAttachClickHandler(back, KitMakeWeakCallback(this, [=, this](const KitEventArgs& a) {
                            OnShareDeviceListClicked(a);  // the window list rests
                            KitShowControl(main_page, true);
                            KitShowControl(second_page, false);
                            return true;
                          }));
  }
}

DeviceVItemProvider* DuiSoftForm::ProviderOf(GtkWidget* list) const {
  if (list != nullptr && list == four_list_) return four_items_.get();
  if (list != nullptr && list == three_list_) return three_items_.get();
  return nullptr;
}

size_t DuiSoftForm::PanelCount() const {
  return engine() != nullptr ? engine()->Panels().size() : 0;
}

// The line reads "Searching for devices" while nothing is known and nothing connected: a
// panel reached by its typed address keeps its line.
bool DuiSoftForm::SearchingFor() const {
  return engine() == nullptr || !engine()->PanelConnected();
}

void DuiSoftForm::ShowInputPane(int pane) {
  const bool idle = engine() == nullptr || engine()->CastState() == CAST_IDLE;
  if (pane == 1) {
    KitShowControl(Control("hbox_device_list_container"), false);
    KitShowControl(Control("vbox_sharecode_or_ipaddress_container"), true);
    if (idle) {
      KitShowControl(Control("hbox_sharecode_or_ipaddress"), true);
      KitShowControl(Control("label_ip_connect_tip"), false);
    }
  } else if (pane == 0) {
    KitShowControl(Control("hbox_device_list_container"), true);
    KitShowControl(Control("vbox_sharecode_or_ipaddress_container"), false);
    if (idle) {
      const size_t n = PanelCount();
      KitShowControl(Control("hbox_finded_device_list"), n != 0);
      KitShowControl(Control("vBox_label_searching"), n == 0);
      ShowDevicePage();
    }
  }
}

void DuiSoftForm::ShowDevicePage() {
  GtkWidget* tab = Control("btn_device_list");
  if (!KitIsOptionSelected(tab) || !KitIsControlVisible(tab)) return;
  const size_t n = PanelCount();
  KitShowControl(Control("hbox_finded_device_list"), n != 0);
  if (n == 0 && SearchingFor()) KitSetLabelTextId(connect_info_, "STRID_SEARCHING");
  KitShowControl(searching_box_, n == 0);
}

// --- The tile loop ----------------------------------------------------------------

void DuiSoftForm::DeviceTileLoop() {
  while (tile_loop_running_) {
    RunTilePass();
    tile_loop_event_.TimedWait(1000);
  }
}

void DuiSoftForm::RunTilePass() {
  const std::vector<PanelListing> panels = engine()->Panels();
  const DeviceTileLayout layout = DeviceTileLayoutFor(panels.size(), KitDisplayScale());
  if (layout.list == DeviceTileList::kNone) {
    KitPostToUiThread(KitMakeWeakCallback(this, [this] { ApplyEmptyTilePass(); }));
    return;
  }
  GtkWidget* list = layout.list == DeviceTileList::kFour ? four_list_ : three_list_;
  DeviceVItemProvider* provider = ProviderOf(list);
  if (provider == nullptr) return;
  const std::string chosen = selectedTileIp();
  const int selected = provider->SetData(panels, chosen);
  if (selected < 0 && !chosen.empty()) {
    // The chosen panel left the registry (unless the user chose another meanwhile).
    std::lock_guard<std::mutex> lock(tile_ip_mutex_);
    if (selected_tile_ip_ == chosen) selected_tile_ip_.clear();
  }
  KitPostToUiThread(
      KitMakeWeakCallback(this, [this, list, height = layout.height, n = panels.size(), selected] {
        ApplyTilePass(list, height, n, selected);
      }));
}

void DuiSoftForm::ApplyEmptyTilePass() {
  ShowDevicePage();
  KitShowControl(searching_box_, true);
  if (SearchingFor()) KitSetLabelTextId(connect_info_, "STRID_SEARCHING");
  ++tile_passes_;
}

// The list shows, the tiles refill, and the list re-announces the chosen tile (which puts
// the frame on it wherever it went).
void DuiSoftForm::ApplyTilePass(GtkWidget* list, int height, size_t panels, int selected) {
  GtkWidget* other = list == four_list_ ? three_list_ : four_list_;
  KitControl* c = KitControlOf(list);
  if (c != nullptr && height > 0 && c->height != height) KitSetFixedSize(list, c->width, height);
  if (c != nullptr && c->tiles != nullptr && list == three_list_) {
    // The large tiles stand in the middle of the pane, however few there are.
    const int n = static_cast<int>(panels);
    const int width = n * c->tiles->itemWidth + (n - 1) * c->tiles->childMargin;
    if (c->width != width) KitSetFixedSize(list, width, c->height);
    gtk_widget_set_halign(list, GTK_ALIGN_CENTER);
  }
  active_list_ = list;
  KitShowControl(list, true);
  KitShowControl(other, false);
  KitShowControl(searching_box_, false);
  ShowDevicePage();  // the lists' parent, also before discovery's own update
  ProviderOf(list)->NotifyDataChanged();
  KitRaiseEvent(list, KitEventType::kTileSelect, static_cast<uintptr_t>(selected),
                DeviceVItemProvider::kReannounce);
  ++tile_passes_;
}

void DuiSoftForm::StopTileLoop() {
  tile_loop_running_ = false;
  tile_loop_event_.Signal();
  if (tile_loop_thread_.joinable()) tile_loop_thread_.join();
}

std::string DuiSoftForm::selectedTileIp() const {
  std::lock_guard<std::mutex> lock(tile_ip_mutex_);
  return selected_tile_ip_;
}

void DuiSoftForm::SetSelectedTileIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(tile_ip_mutex_);
  selected_tile_ip_ = ip;
}

// --- Choosing a tile ---------------------------------------------------------------

void DuiSoftForm::FrameTile(GtkWidget* list, const std::string& ip) {
  for (size_t i = 0; i < KitTileBoxElementCount(list); ++i) {
    GtkWidget* tile = KitTileBoxElementAt(list, i);
    KitControl* c = KitControlOf(tile);
    SetDeviceTileFrame(tile, c != nullptr && !ip.empty() && c->name == ip);
  }
}

void DuiSoftForm::ConnectTo(const sockaddr_in& address) {
  if (engine() == nullptr) return;
  NoteOwnDisconnect();  // a connect closes the link it replaces
  engine()->ConnectToDevice(address);
}

void DuiSoftForm::Disconnect() {
  NoteOwnDisconnect();
  engine()->Disconnect();
}

void DuiSoftForm::NoteOwnDisconnect() {
  if (engine()->PanelConnected()) own_disconnect_ = true;
}

// The panel of a tile as the user saw it: the tile loop may have refilled the records
// since the tiles were drawn, so the tile's own address names it, not its position.
std::string DuiSoftForm::TileIp(GtkWidget* list, uintptr_t element) {
  KitControl* c = KitControlOf(KitTileBoxElementAt(list, static_cast<size_t>(element)));
  return c != nullptr ? c->name : std::string();
}

bool DuiSoftForm::OnDeviceTileSelected(const KitEventArgs& args) {
  GtkWidget* list = args.sender;
  DeviceVItemProvider* provider = ProviderOf(list);
  if (provider == nullptr) return true;
  const bool reannounced = args.lParam == DeviceVItemProvider::kReannounce;
  // A refresh re-announces the choice as it stands now: a click made since it was
  // scheduled is not undone by it.
  const std::string ip = reannounced ? selectedTileIp() : TileIp(list, args.wParam);
  DeviceTileRecord record;
  int index = -1;
  if (ip.empty() || !provider->FindRecord(ip, &record, &index)) {
    // No tile chosen, or its panel went: no frame, and nothing to connect to.
    provider->SetSelectedIndex(-1);
    FrameTile(list, "");
    return true;
  }
  if (!reannounced) SetSelectedTileIp(record.ipText);
  FrameTile(list, record.ipText);
  provider->SetSelectedIndex(index);
  WindowEngine* e = engine();
  if (e != nullptr && e->CastState() == CAST_IDLE) {
    const bool connected = e->PanelConnected();
    if (!reannounced) {
      selected_panel_ = record.panelAddress;
      if (!connected || !SameIp(e->ConnectedAddress(), record.panelAddress)) {
        ConnectTo(record.panelAddress);
      }
    } else if (!connected && !e->ConnectPending()) {
      // The chosen panel is tried again each pass, only while nothing is connected and no
      // connect is under way: a connection made otherwise stands.
      selected_panel_ = record.panelAddress;
      ConnectTo(record.panelAddress);
    }
  }
  if (!reannounced) KitTileBoxRefresh(list);
  return true;
}

void DuiSoftForm::ForgetTileChoice() {
  SetSelectedTileIp("");
  for (GtkWidget* list : {four_list_, three_list_}) {
    if (DeviceVItemProvider* p = ProviderOf(list)) p->SetSelectedIndex(-1);
    FrameTile(list, "");
  }
}

// --- The address/code pane ----------------------------------------------------------

bool DuiSoftForm::FilterCodeInput() {
  GtkWidget* edit = Control("edit_code_or_ip");
  if (edit == nullptr) return true;
  KitEditSetText(edit, FilterCodeText(KitEditGetText(edit)));
  return true;
}

void DuiSoftForm::ShowConnectError(const char* string_id) {
  typed_connect_ = false;
  GtkWidget* tip = Control("label_ip_connect_tip");
  KitSetControlAttribute(tip, "normaltextcolor", "red");
  KitSetLabelText(tip, KitGetLanguageString(string_id));
  KitShowControl(tip, true);
}

// The error line tells what a typed connect is doing until it ends: connected (the line
// goes) or failed (the error).
void DuiSoftForm::ShowTypedConnectRunning() {
  typed_connect_ = true;
  GtkWidget* tip = Control("label_ip_connect_tip");
  KitSetControlAttribute(tip, "normaltextcolor", "device_ip_color");
  KitSetLabelText(tip, KitGetLanguageString("STRID_CONNECTING"));
  KitShowControl(tip, true);
}

void DuiSoftForm::OnTypedConnectEnded(bool connected) {
  if (!typed_connect_) return;
  if (connected) {
    typed_connect_ = false;
    KitShowControl(Control("label_ip_connect_tip"), false);
    return;
  }
  // An attempt that gave way to a later one says nothing: the last one answers.
  WindowEngine* e = engine();
  if (e->ConnectPending() || e->PanelConnected()) return;
  ShowConnectError("STRID_INPUT_ERROR_OR_NOT_SAME_INTERNET");
}

void DuiSoftForm::OnConnectClicked() {
  GtkWidget* pane = Control("btn_share_code");
  if (!KitIsOptionSelected(pane) || !KitIsControlVisible(pane) || engine() == nullptr) return;
  std::string text = KitEditGetText(Control("edit_code_or_ip"));
  if (text.empty()) {
    ShowConnectError("STRID_INPTUT_CANNOT_EMPTY");
    return;
  }
  if (text.size() > kMaxCodeText) text.resize(kMaxCodeText);  // ASCII after the filter
  // Codes are written in capitals; a code typed in small letters is the same code.
  text = CodeInAlphabetCase(text, settings::CodeAlphabet());
  if (!ConnectToTypedAddress(text)) ConnectByUnknownCode(text);
}

bool DuiSoftForm::ConnectToTypedAddress(const std::string& text) {
  WindowEngine* e = engine();
  sockaddr_in address{};
  if (!e->ParsePanelAddress(text, &address)) {
    if (!e->FindDeviceByCode(text, &address)) return false;
    e->RememberCode(address, utf16::FromUtf8(text));
  }
  if (address.sin_addr.s_addr == 0) return false;
  // A typed connection is the user's latest choice: the tile chosen before gives way.
  ForgetTileChoice();
  if (!SameIp(address, selected_panel_)) {
    Disconnect();
    selected_panel_ = address;
    KitShowControl(Control("label_ip_connect_tip"), false);
  }
  if (!e->PanelConnected()) {
    ConnectTo(selected_panel_);
    ShowTypedConnectRunning();
  }
  return true;
}

// A code no discovered panel announced: tried under each of this PC's prefixes until a
// panel answers.
void DuiSoftForm::ConnectByUnknownCode(const std::string& code) {
  WindowEngine* e = engine();
  if (!e->HasLocalPrefixes() && !e->PanelConnected()) {
    ShowConnectError("STRID_INPUT_ERROR_OR_NOT_SAME_INTERNET");
    return;
  }
  Disconnect();
  ForgetTileChoice();
  for (const sockaddr_in& address : e->DecodeCastingCode(code)) {
    e->RememberCode(address, utf16::FromUtf8(code));
    KitShowControl(Control("label_ip_connect_tip"), false);
    if (SameIp(address, selected_panel_) || e->PanelSessionUp()) continue;
    Disconnect();
    selected_panel_ = address;
    if (!e->PanelConnected()) {
      ConnectTo(address);
      ShowTypedConnectRunning();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// --- Connection state ---------------------------------------------------------------

void DuiSoftForm::UpdateDeviceInfo(bool connected) {
  WindowEngine* e = engine();
  if (e == nullptr) return;
  GtkWidget* old_info = Control("label_device_connect_info");
  if (connected) {
    const sockaddr_in address = e->ConnectedAddress();
    const std::string line =
        DeviceInfoLine(KitGetLanguageString("STRID_INFO_DEVICE_CONNECTED"), address, e->Panels());
    for (GtkWidget* label : {old_info, connect_info_}) {
      KitSetLabelTextId(label, "");
      KitSetLabelText(label, line);
    }
    selected_panel_ = address;
    KitEnableControl(Control("btn_share_start"), true);
    KitEnableControl(Control("btn_rshare_start"), true);
    if (e->CastState() == CAST_REVERSE) KitSelectOption(Control("btn_rshare_start"), true, false);
    return;
  }
  KitSetLabelTextId(old_info, "STRID_INFO_DEVICE_NOCONNECT");
  if (PanelCount() != 0) KitSetLabelTextId(connect_info_, "STRID_INFO_DEVICE_NOCONNECT");
  StopShare();
  selected_panel_ = sockaddr_in{};
  if (e->CastState() == CAST_REVERSE) e->EndReverseProjection();
  KitEnableControl(Control("btn_share_start"), false);
  KitEnableControl(Control("btn_rshare_start"), false);
  // Nothing is projected any more: the box says what a click will do again.
  KitSelectOption(Control("btn_rshare_start"), false, false);
  KitSetLabelTextId(Control("btn_rshare_start"), "STRID_RSHARE_START");
}

void DuiSoftForm::StopShare() {
  if (shareFlow_ != nullptr) {
    shareFlow_->StopShare();
    return;
  }
  KitShowControl(Control("btn_share_start"), true);
  KitShowControl(Control("btn_share_stop"), false);
}

// --- Messages -----------------------------------------------------------------------

void DuiSoftForm::SetReverseBox(const char* string_id, bool selected) {
  GtkWidget* box = Control("btn_rshare_start");
  KitEnableControl(box, true);
  KitSetLabelTextId(box, string_id);
  KitSelectOption(box, selected, false);  // the box's own handlers stay quiet
}

// Shown after the current message, as the engine's other tips are.
void DuiSoftForm::PostByomTip(const char* string_id) {
  KitPostToUiThread(KitMakeWeakCallback(this, [string_id] { BYOMTipForm::Show(string_id); }));
}

intptr_t DuiSoftForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  WindowEngine* e = engine();
  // The code demand, the panel's start and the stops.
  if (shareFlow_ != nullptr && shareFlow_->OnWindowMessage(message, wParam, lParam)) {
    return BasicForm::OnWindowMessage(message, wParam, lParam);
  }
  switch (message) {
    case UWM_RECEIVER_CONNECTED:
    case UWM_RECEIVER_DISCONNECTED:
      if (e != nullptr) {
        const bool connected = message == UWM_RECEIVER_CONNECTED;
        // A cast or reverse projection the window still shows when the link went was ended
        // by no one here nor by the panel's own stop (the engine may have ended it on the
        // failed sends already): the panel was lost, and the user hears of it.
        const int state = e->CastState();
        const bool shown = KitIsControlVisible(Control("btn_share_stop")) ||
                           KitIsOptionSelected(Control("btn_rshare_start"));
        const bool lost = !connected && !own_disconnect_ &&
                          (state == CAST_ACTIVE || state == CAST_REVERSE || shown);
        // A link that went by itself takes the tile choice with it: no frame stays on a
        // panel the line says is not connected, and none is retried behind the user's back.
        if (!connected && !own_disconnect_) ForgetTileChoice();
        own_disconnect_ = false;
        e->OnPanelConnectionChanged();
        UpdateDeviceInfo(connected);
        if (connected) OnTypedConnectEnded(true);
        if (lost) ShowToast(id(), "STRID_TOAST_PANEL_LOST", kPanelLostToastMs);
      }
      break;
    case UWM_CONNECT_FAILED:
      if (e != nullptr) OnTypedConnectEnded(false);
      break;
    case UWM_CAPTURE_SETTINGS:
      if (e != nullptr) e->ApplyCaptureSettings(MessageData());
      break;
    case UWM_REVERSE_STARTED:
      SetReverseBox("STRID_RSHARE_STOP", true);
      break;
    case UWM_REVERSE_STOPPED:
      if (e != nullptr) e->StopReverseAudio();
      SetReverseBox("STRID_RSHARE_START", false);
      break;
    case UWM_REVERSE_BUTTON_RESET:
      SetReverseBox("STRID_RSHARE_START", false);
      break;
    case UWM_RECEIVER_LOCKED:
      PostByomTip("STRID_TIP_LOCKED");  // the cast goes on
      break;
    case UWM_BYOM_STATE:
      PostByomTip(wParam != 0 ? "STRID_BYOM_TIP6" : "STRID_TIP5");
      break;
    case UWM_BYOM_TIP: {
      const intptr_t code = static_cast<intptr_t>(wParam);
      const int control = e != nullptr ? e->ReverseControlState() : 0;
      if (code != -3 || (control != 0 && control != REVERSE_CONTROL_ALLOWED)) {
        PostByomTip(ByomTipText(code));
      }
      break;
    }
    case UWM_RECEIVER_TOO_OLD:
      // The cast thread ended the share itself: only the footer follows.
      KitShowControl(Control("btn_share_start"), true);
      KitShowControl(Control("btn_share_stop"), false);
      ShowEditionToast(id());
      break;
    default:
      break;
  }
  return BasicForm::OnWindowMessage(message, wParam, lParam);
}

// --- Closing ------------------------------------------------------------------------

intptr_t DuiSoftForm::OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                                      bool& handled) {
  StopTileLoop();
  if (WindowEngine* e = engine()) {
    // A reverse projection is ended at the panel before the link goes.
    if (e->CastState() == CAST_REVERSE && e->PanelConnected()) e->SendToPanel(MSG_REVERSE_STOP, {});
    e->StopSharing(0);
    e->EnableVirtualMonitor(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return BasicForm::OnWindowClosing(message, wParam, lParam, handled);
}

intptr_t DuiSoftForm::OnWindowDestroyed(unsigned message, uintptr_t wParam, intptr_t lParam,
                                        bool& handled) {
  StopTileLoop();  // also when the window goes without a close request
  // Discovery is one per process: a window that did not start it leaves it alone.
  if (engine() != nullptr && discovery_started_) engine()->StopDiscovery();
  for (GtkWidget* list : {four_list_, three_list_}) {
    if (list != nullptr) KitTileBoxSetProvider(list, nullptr);
  }
  return BasicForm::OnWindowDestroyed(message, wParam, lParam, handled);
}

}  // namespace tolvane

#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/kit_event.h"
#include "ui/basic_form.h"
#include "ui/device_v_item_provider.h"
#include "ui/share_flow.h"

namespace tolvane {

// The network window: the device page (the panel tiles fed once a second from discovery,
// or a typed address or casting code), the device information line, the two pages and the
// footer buttons, and the engine's messages turned into control changes and tips.
class DuiSoftForm : public BasicForm {
 public:
  DuiSoftForm(WindowEngine* engine, std::string title);

  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;
  intptr_t OnWindowDestroyed(unsigned message, uintptr_t wParam, intptr_t lParam,
                             bool& handled) override;

  // 0: the tiles, 1: the address/code entry; other values do nothing.
  void ShowInputPane(int pane);
  // The tile pane's parts by the number of known panels.
  void ShowDevicePage();
  // The information line, the footer buttons and the chosen panel after a connection came
  // or went.
  void UpdateDeviceInfo(bool connected);
  // Select of either tile list: the user's choice, or the list re-announcing the chosen
  // tile after a refresh (previous index DeviceVItemProvider::kReannounce).
  bool OnDeviceTileSelected(const KitEventArgs& args);
  // Enter in "edit_code_or_ip" or "btn_connect": connects to the typed address or code.
  void OnConnectClicked();
  bool FilterCodeInput();
  // Ends a cast and shows the start button (the stop button, the panel's stop, the
  // disconnect path).
  void StopShare();
  ShareFlow* shareFlow() const { return shareFlow_.get(); }

  // What the page holds (UI thread).
  sockaddr_in selectedPanelAddress() const { return selected_panel_; }
  std::string selectedTileIp() const;
  GtkWidget* activeTileList() const { return active_list_; }
  DeviceVItemProvider* ProviderOf(GtkWidget* list) const;
  // Runs the next tile pass now rather than at the end of the second.
  void WakeTileLoop() { tile_loop_event_.Signal(); }
  // Tile passes applied on the UI thread so far.
  int tilePasses() const { return tile_passes_.load(); }

 protected:
  ~DuiSoftForm() override;

 private:
  void InitPages();
  void BindControls();
  void SetupTilePage();
  void StartDiscovery();
  // The tile loop: a pass at once and then every second (sooner when woken) until the
  // window closes. Never waits for the UI thread.
  void DeviceTileLoop();
  void RunTilePass();
  void ApplyTilePass(GtkWidget* list, int height, size_t panels, int selected);
  void ApplyEmptyTilePass();
  void StopTileLoop();
  void SetSelectedTileIp(const std::string& ip);
  // The user connected by address or code: no tile stays chosen.
  void ForgetTileChoice();
  void FrameTile(GtkWidget* list, const std::string& ip);
  static std::string TileIp(GtkWidget* list, uintptr_t element);
  void ConnectTo(const sockaddr_in& address);
  // Returns false when it showed an error or found nothing to connect to.
  bool ConnectToTypedAddress(const std::string& text);
  void ConnectByUnknownCode(const std::string& code);
  void ShowConnectError(const char* string_id);
  void ShowTypedConnectRunning();
  void OnTypedConnectEnded(bool connected);
  // Closes the panel link on the user's behalf (a lost link is told apart from these).
  void Disconnect();
  void NoteOwnDisconnect();
  void SetReverseBox(const char* string_id, bool selected);
  void PostByomTip(const char* string_id);
  bool SearchingFor() const;
  size_t PanelCount() const;

  GtkWidget* four_list_ = nullptr;   // "tileBox_device_list": 4 panels and more
  GtkWidget* three_list_ = nullptr;  // "tileBox_device_list_three": 1 to 3 panels
  GtkWidget* active_list_ = nullptr;
  GtkWidget* connect_info_ = nullptr;
  GtkWidget* searching_box_ = nullptr;
  std::unique_ptr<DeviceVItemProvider> four_items_;
  std::unique_ptr<DeviceVItemProvider> three_items_;

  sockaddr_in selected_panel_{};
  // A typed address or code is being connected to: its end shows on the error line.
  bool typed_connect_ = false;
  // The window itself closed the link: its disconnect is no lost panel.
  bool own_disconnect_ = false;
  mutable std::mutex tile_ip_mutex_;  // the tile loop reads and clears it
  std::string selected_tile_ip_;

  std::atomic<bool> tile_loop_running_{true};
  KitEvent tile_loop_event_;
  std::thread tile_loop_thread_;
  std::atomic<int> tile_passes_{0};
  // A discovery update waits on the UI thread: later ones are folded into it.
  std::atomic<bool> discovery_update_posted_{false};
  bool discovery_started_ = false;
  // Made when the layout is ready; its destructor joins the share threads.
  std::unique_ptr<ShareFlow> shareFlow_;
};

}  // namespace tolvane

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ui/window_engine.h"
#include "kit/form.h"
#include "kit/kit_event.h"
#include "kit/kit_menu.h"
#include "ui/window_item_provider.h"

namespace tolvane {

// 1 once this run has made sure of the virtual monitor (the network window at start, the
// dongle window on its first status); cleared with the monitor switched off when the
// session ends and when the dongle window closes.
extern std::atomic<int> virtualMonitorEnsured;
// The window the viewer's sound buttons report to (UWM_VIEWER_SOUND_ON / _OFF).
extern std::atomic<KitWindowId> soundNotifyWindow;

// The staging folder "<data home>/Vorlet/FileShare/": made when "<data home>/Vorlet"
// exists (its parent is not created); "" when there is no data home or it could not be
// made. The data home is $XDG_DATA_HOME, else $HOME/.local/share.
std::string PrepareStagingFolder();

// What both main windows share: the skin's "basic/basic.xml" under the main window
// title, the one-time set-up of the shared controls, the tray icon, the share-content
// frame switches and the shared end of the closing sequence. The network window
// (DuiSoftForm) and the dongle window (DuiHIDForm) derive from it; each calls the
// BasicForm versions of OnLayoutReady first, OnWindowMessage after its own handling and
// OnWindowClosing last.
class BasicForm : public KitForm {
 public:
  // `engine` may be null (a window without the engine, in tests).
  BasicForm(WindowEngine* engine, bool dongle_form, std::string title);

  std::string WindowClassName() const override { return title_; }
  std::string LayoutFolder() const override { return "basic"; }
  std::string LayoutFile() const override { return "basic.xml"; }
  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;
  intptr_t OnWindowDestroyed(unsigned message, uintptr_t wParam, intptr_t lParam,
                             bool& handled) override;

  bool isDongleForm() const { return dongle_form_; }
  bool dongleShareContentShown() const { return dongle_share_content_shown_; }

  // The share-content frame ("share_options", in the dongle window also
  // "share_options_hid") and back to the device list ("share_device_list").
  bool OnShareOptionsClicked(const KitEventArgs& args);
  bool OnShareDeviceListClicked(const KitEventArgs& args);

  // The share-content choice. Type 0: the desktop, 1: the extended monitor, else the
  // chosen window. The monitor follows the extend option, whatever the type.
  void SetShareType(int type);
  void OnDesktopOptionSelected();
  void OnExtendOptionSelected();
  void OnWindowOptionSelected();
  // UWM_STOP_CASTING from the cast thread: when Monitor was chosen and no virtual monitor
  // is attached, tells the user why the cast ended and what gives the monitor, and moves
  // the choice to Desktop so that the next Start casts.
  void OnMonitorCastEnded();
  // The capture found the cast window gone: the same for the window, which also leaves
  // the list.
  void OnCastWindowGone();
  // The user picked a tile of "list_windows" (or the list re-announced its selection).
  bool OnWindowItemSelected(const KitEventArgs& args);
  // The window chosen in the window list (0: none).
  unsigned long selectedWindow() const { return selected_window_; }
  WindowItemProvider* windowItemProvider() const { return window_items_.get(); }
  bool windowListActive() const { return window_list_active_; }

  // The settings menu ("settingbtn") and its items.
  bool ShowSettingsMenu(const KitEventArgs& args);
  bool OnSettingsMenuItem(const KitEventArgs& args);
  bool audioOption() const { return audio_option_; }
  KitMenuHandle menuWindow() const { return menu_window_; }

 protected:
  ~BasicForm() override;
  WindowEngine* engine() const { return engine_; }
  GtkWidget* Control(const char* name) const { return FindWidget(name); }

  // The About dialog over this window, modal.
  virtual void ShowAboutDialog();

 private:
  void SetupControls();
  void SetLanguageText(const char* control, const char* string_id);
  void ApplyShareOptionsClass(const char* style_class);
  void ForgetChosenWindow();
  void ChooseDesktopAfterEnd(const char* toast_id, unsigned toast_ms);
  // The dongle on the display port, as its last status said (0: no dongle).
  int DongleDp() const;
  // Every second while the share-content page is open: the shareable windows into the
  // list. Ends when `running_` clears; joined before the form goes.
  void WindowListThread(std::string display);
  void StopWindowListThread();

  WindowEngine* const engine_;
  const bool dongle_form_;
  const std::string title_;
  GtkWidget* frame_device_list_ = nullptr;
  GtkWidget* frame_share_content_ = nullptr;
  std::atomic<bool> window_list_active_{false};
  bool dongle_share_content_shown_ = false;
  bool audio_option_ = true;
  std::atomic<unsigned long> selected_window_{0};
  KitMenuHandle menu_window_;
  GtkWidget* window_list_box_ = nullptr;
  std::unique_ptr<WindowItemProvider> window_items_;
  KitEvent form_event_;  // wakes the window-list thread
  std::atomic<bool> running_{true};
  std::thread window_list_thread_;
};

}  // namespace tolvane

#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/window_engine.h"
#include "kit/form.h"

namespace tolvane {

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

 protected:
  ~BasicForm() override = default;
  WindowEngine* engine() const { return engine_; }
  GtkWidget* Control(const char* name) const { return FindWidget(name); }

 private:
  void SetupControls();
  void SetLanguageText(const char* control, const char* string_id);

  WindowEngine* const engine_;
  const bool dongle_form_;
  const std::string title_;
  GtkWidget* frame_device_list_ = nullptr;
  GtkWidget* frame_share_content_ = nullptr;
  std::atomic<bool> window_list_active_{false};
  bool dongle_share_content_shown_ = false;
};

}  // namespace tolvane

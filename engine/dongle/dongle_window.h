#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tolvane {

// The dongle window's controls that the dongle's state decides.
enum class DongleControl : int {
  kStatusPages,    // "tabBox_connect_status_hid"
  kTopContainer,   // "vBox_Content_Top_Container"
  kShareStart,     // "btn_share_start"
  kShareStop,      // "btn_share_stop"
  kReverseBox,     // "btn_rshare_start"
  kShareOptions,   // "share_options_hid"
  kGuide1,         // "label_dp_diff_usb_1" .. "_4"
  kGuide2,
  kGuide3,
  kGuide4,
  kNotConnectedTitle,  // the not-connected page's title and text
  kNotConnectedText,
};

enum class DongleControlOp : int {
  kShow,            // value 0 or 1
  kEnable,          // value 0 or 1
  kSelectSilently,  // value 0 or 1, no select or unselect event
  kTextId,          // text: a language string id
  kPage,            // value: the tab page
  kBackground,      // text: the background image
};

struct DongleControlChange {
  DongleControl control;
  DongleControlOp op;
  int value = 0;
  std::string text;
};

// Tips and boxes the dongle's state shows over the main window.
enum class DongleTip : int {
  kEditionToast,        // "STRID_TIP7", closes by itself
  kMonitorKindBox,      // "STRID_NOT_TYPECMONITOR"
  kDriverBox,           // "STRID_NOT_LOADEDDRIVE"
  kReverseRunning,      // "STRID_TV_MIRROR_CLOSE_FIRST"
  kExitMirror,          // "STRID_PLEASE_EXIT_MIRROR"
  kOtherDeviceRefusal,  // "STRID_EXIST_DEVICE_RSAHRE", then the reverse box unselected
  kSpeakerOnlyRefusal,  // "STRID_ONLY_SPEAKER", then the reverse box unselected
};

// What the dongle's handlers and share decisions ask of the dongle window. Every call
// may come from any thread (the dongle's reader, its side channel, the invitation
// thread, the UI): the window queues the work for its UI thread and returns at once.
class DongleWindow {
 public:
  virtual ~DongleWindow() = default;
  // Applied in order on the UI thread; changes to controls the skin lacks are skipped.
  virtual void ApplyControls(std::vector<DongleControlChange> changes) = 0;
  virtual void ShowTip(DongleTip tip) = 0;
  // Timer 1 (the pairing timer): killed and started again with its period, or killed.
  virtual void StartPairingTimer() = 0;
  virtual void KillPairingTimer() = 0;
  // A connected status's shareCtl: 1 hides the main window (and the settings menu) unless
  // the user brought it back from the tray; anything else forgets that the user did.
  virtual void ApplyShareControl(bool sharing) = 0;
  virtual void Repaint() = 0;
  // `task` on the UI thread `delay_ms` from now.
  virtual void PostDelayed(std::function<void()> task, unsigned delay_ms) = 0;
  // 1 once this run made sure of the virtual monitor (shared with the share choice).
  virtual std::atomic<int>& VirtualMonitorEnsured() = 0;
};

}  // namespace tolvane

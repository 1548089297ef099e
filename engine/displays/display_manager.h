#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display_config.h"

namespace tolvane {

// Where the extended monitor starts on the screen: the virtual monitor's own origin, or,
// while it is not up (`monitor` empty), right of the primary and level with it. Touches
// and the cursor both count from here.
inline void ExtendedMonitorOrigin(const Rect& primary, const Rect& monitor, int* x, int* y) {
  *x = monitor.Empty() ? primary.x + primary.width : monitor.x;
  *y = monitor.Empty() ? primary.y : monitor.y;
}

// The virtual monitor's output as the server lists it (the "device" that is switched).
struct VirtualMonitorDevice {
  std::string outputName;
  bool connected = false;
  bool active = false;
};

// A display attached to the desktop: an output a CRTC scans out, with that CRTC's
// rectangle (its current mode at its position).
struct AttachedDisplay {
  std::string name;
  Rect geometry;
  bool primary = false;
  unsigned long crtc = 0;
  bool virtual_monitor = false;  // shows our virtual monitor's EDID (an evdi monitor)
};

// Finds the virtual monitor of the extended desktop among the attached displays, tells
// whether the desktop is extended, waits for a second output after the monitor is switched
// on, and switches the monitor on and off. The virtual monitor is the RandR output whose
// name equals the configured one exactly, or else one that shows our virtual monitor's
// EDID (the evdi monitor the program plugs in).
class DisplayManager {
 public:
  static constexpr int kDefaultMonitorWidth = 1920;
  static constexpr int kDefaultMonitorHeight = 1080;
  static constexpr int kSecondOutputTries = 61;
  static constexpr std::chrono::milliseconds kSecondOutputPoll{100};

  // Sleeps for the given time; false when the wait should end early (shutdown).
  using SleepFunction = std::function<bool(std::chrono::milliseconds)>;

  DisplayManager(std::shared_ptr<DisplayConfig> config, std::string virtual_output);
  ~DisplayManager();  // stops and joins the second-output wait
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  // Refills the attached displays.
  void EnumDisplays();
  // True when the virtual monitor is attached next to at least one other display; its
  // current size then becomes monitorWidth/monitorHeight (else they keep their value).
  bool FindVirtualMonitor();
  // Two or more lit CRTCs of which at least two sit at different origins; clones (one
  // CRTC for several outputs, or CRTCs on top of each other) are not an extension.
  bool IsDesktopExtended();
  // Number of active monitors; 0 when they cannot be read.
  int EnumDxgiOutputs();
  // Up to 61 polls, 100 ms apart, for exactly two monitors; then secondOutputState = 2
  // whatever the outcome. Runs on the calling thread.
  void WaitForSecondOutputThread();
  // Runs the wait above on a thread this object owns; a wait still running is kept.
  void StartSecondOutputWait();
  // Ends a running wait early and joins it.
  void StopSecondOutputWait();
  // True when the server has an output of the configured name; fills virtualMonitorDevice.
  bool FindVirtualMonitorDevice();
  // Switches the virtual monitor on (right of the other displays, level with the primary)
  // or off. A second call for the state last switched successfully does nothing.
  bool EnableVirtualMonitor(bool enable);
  // Extending the desktop when FindVirtualMonitor found no virtual monitor: the virtual
  // output, when the server has it but it is off or mirrors the primary (whatever the last
  // EnableVirtualMonitor said), is put right of the others. The user's physical outputs
  // are never switched. True when the desktop is extended afterwards.
  bool ExtendDesktop();

  int monitorWidth() const;
  int monitorHeight() const;
  const std::string& virtualOutputName() const { return virtual_output_; }
  std::vector<AttachedDisplay> devices() const;
  VirtualMonitorDevice virtualMonitorDevice() const;

  // Read from the server on each call, for the capture of the extended desktop: the
  // virtual monitor's rectangle in root coordinates; false while it is off or missing.
  // Only this monitor is ever cast as the extended desktop, never a physical output the
  // user did not choose. Its size found here becomes monitorWidth/monitorHeight.
  bool VirtualMonitorRect(Rect* rect);
  // The primary output's rectangle (the first lit output when none is marked primary).
  bool PrimaryMonitorRect(Rect* rect);
  // The whole desktop (root window) size; false when it cannot be read.
  bool ScreenSize(int* width, int* height);

  void SetSleepForTesting(SleepFunction sleep);

 private:
  bool ReadAttached(std::vector<AttachedDisplay>* out);
  template <typename Display>
  bool IsVirtualOutput(const Display& d) const {
    return d.name == virtual_output_ || d.virtual_monitor;
  }
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

  const std::shared_ptr<DisplayConfig> config_;
  const std::string virtual_output_;

  mutable std::mutex mu_;  // guards the members below up to enable_mu_
  std::vector<AttachedDisplay> devices_;
  std::vector<MonitorState> outputs_;
  VirtualMonitorDevice device_;
  int monitor_width_ = kDefaultMonitorWidth;
  int monitor_height_ = kDefaultMonitorHeight;
  SleepFunction sleep_;

  std::mutex enable_mu_;  // one switch at a time; guards tried_ and last_state_
  bool tried_ = false;
  bool last_state_ = true;

  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool wait_stop_ = false;
  std::thread wait_thread_;
  std::atomic<bool> wait_running_{false};
};

// The program's display manager: the one the engine host installed, else RandR on
// $DISPLAY with the virtual output named by settings::VirtualMonitorOutput(), built on
// first use. The host installs its own before any engine thread runs and removes it
// (nullptr) after the last one ended.
DisplayManager& Displays();
void InstallDisplays(DisplayManager* manager);
// Removes `manager` when it is the one installed (an owner going away).
void UninstallDisplays(DisplayManager* manager);

}  // namespace tolvane

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sys/evdi_library.h"
#include "platform/x11/display_config.h"

namespace tolvane {

// The virtual monitor on an evdi device: our EDID (one 1920x1080 monitor) is plugged into
// the first evdi connector that opens, and the device's provider is let show the X
// screen, so that a connected output with our EDID appears beside the others. Unplugged
// and closed by Disconnect. evdi's module is loaded by the root helper; this needs no root.
class EvdiMonitor {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kProviderTries = 50;
  static constexpr std::chrono::milliseconds kProviderPoll{100};

  using LoadLibrary = std::function<std::unique_ptr<EvdiLibrary>()>;
  // Sleeps; false when the wait should end early.
  using Sleep = std::function<bool(std::chrono::milliseconds)>;

  EvdiMonitor(LoadLibrary load, std::shared_ptr<DisplayConfig> displays, Sleep sleep = nullptr);
  ~EvdiMonitor();  // Disconnect()
  EvdiMonitor(const EvdiMonitor&) = delete;
  EvdiMonitor& operator=(const EvdiMonitor&) = delete;

  // Plugs the monitor in (once) and attaches its provider, waiting a few seconds for the
  // server to list it; ends early once `stop` is set. True when a device took the EDID.
  bool Connect(const std::atomic<bool>* stop = nullptr);
  void Disconnect();
  bool Connected() const;

 private:
  bool AttachProvider(const std::atomic<bool>* stop);

  const LoadLibrary load_;
  const std::shared_ptr<DisplayConfig> displays_;
  const Sleep sleep_;
  mutable std::mutex mutex_;  // the fields below
  std::unique_ptr<EvdiLibrary> library_;
  EvdiLibrary::Handle handle_ = nullptr;
};

}  // namespace tolvane

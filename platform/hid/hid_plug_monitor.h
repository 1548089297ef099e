#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tolvane {

// Watches udev for hidraw nodes appearing or going away and calls `on_change` (on its
// own thread) for each, with true for a node that came; the Linux counterpart of a
// device-change window message.
class HidPlugMonitor {
 public:
  explicit HidPlugMonitor(std::function<void(bool arrived)> on_change);
  ~HidPlugMonitor();
  HidPlugMonitor(const HidPlugMonitor&) = delete;
  HidPlugMonitor& operator=(const HidPlugMonitor&) = delete;

  // False when udev cannot be reached; calling it again while running is harmless.
  bool Start();
  void Stop();

 private:
  void Run(int monitor_fd, void* monitor);

  std::function<void(bool arrived)> on_change_;
  std::thread thread_;
  int wake_fd_ = -1;  // eventfd that ends the poll
  std::atomic<bool> running_{false};
};

}  // namespace tolvane

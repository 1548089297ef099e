#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "services/driver_installer.h"

namespace tolvane {

// Runs driver installations one after another on a thread of its own. An installation may
// wait minutes for the administrator's password, so no caller waits for it: the UI thread,
// the dongle's reader and the BYOM set-up hand the request over and go on. The callers
// find the device later by looking for it again.
class DriverInstallWorker {
 public:
  // Runs one request on the worker; `stop` turns true once the worker is stopping.
  using Install = std::function<void(DriverKind kind, const std::atomic<bool>& stop)>;

  // `cancel` ends an installation that waits for the user (called by Stop, any thread).
  DriverInstallWorker(Install install, std::function<void()> cancel);
  ~DriverInstallWorker();  // Stop()
  DriverInstallWorker(const DriverInstallWorker&) = delete;
  DriverInstallWorker& operator=(const DriverInstallWorker&) = delete;

  // Queues `kind` unless it waits already, and returns at once. Ignored after Stop.
  void Request(DriverKind kind);
  // Drops what waits, cancels what runs and joins the worker. Idempotent.
  void Stop();
  // True when nothing waits or runs (tests).
  bool Idle();

 private:
  void Loop();

  const Install install_;
  const std::function<void()> cancel_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // the fields below
  std::condition_variable wake_;
  std::deque<DriverKind> queue_;
  bool running_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace tolvane

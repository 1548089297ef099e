#include "services/driver_install_worker.h"

#include <algorithm>
#include <utility>

#include "platform/sys/thread_start.h"

namespace tolvane {

DriverInstallWorker::DriverInstallWorker(Install install, std::function<void()> cancel)
    : install_(std::move(install)), cancel_(std::move(cancel)) {}

DriverInstallWorker::~DriverInstallWorker() { Stop(); }

void DriverInstallWorker::Request(DriverKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  if (std::find(queue_.begin(), queue_.end(), kind) == queue_.end()) queue_.push_back(kind);
  if (!thread_.joinable() && !StartThread(thread_, [this] { Loop(); }, "driver install")) {
    queue_.clear();  // not installed, as when the user refuses the elevation
    return;
  }
  wake_.notify_one();
}

void DriverInstallWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (stopped_) return;
    const DriverKind kind = queue_.front();
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    if (install_) install_(kind, stop_);
    lock.lock();
    running_ = false;
  }
}

void DriverInstallWorker::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopped_ = true;
    queue_.clear();
    thread = std::move(thread_);
    wake_.notify_all();
  }
  if (cancel_) cancel_();
  if (thread.joinable()) thread.join();
}

bool DriverInstallWorker::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !running_;
}

}  // namespace tolvane

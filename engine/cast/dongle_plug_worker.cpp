#include "engine/cast/dongle_plug_worker.h"

#include <chrono>

#include "platform/sys/thread_start.h"

namespace tolvane {

DonglePlugWorker::DonglePlugWorker(std::function<void()> pass) : pass_(std::move(pass)) {}

DonglePlugWorker::~DonglePlugWorker() { Stop(); }

void DonglePlugWorker::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  requested_ = true;
  if (!thread_.joinable() && !StartThread(thread_, [this] { Run(); }, "dongle plug")) {
    requested_ = false;  // the next request tries again
    return;
  }
  cv_.notify_all();
}

void DonglePlugWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DonglePlugWorker::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  return !stopping_;
}

void DonglePlugWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    pass_();
    lock.lock();
  }
}

}  // namespace tolvane

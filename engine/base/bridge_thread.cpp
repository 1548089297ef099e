#include "engine/base/bridge_thread.h"

#include "platform/sys/thread_start.h"

namespace tolvane {

bool BridgeThread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> owner(ownerMutex_);
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // a finished run
  running_ = true;
  const bool started = StartThread(thread_, [this, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }, "bridge");
  if (!started) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  return started;
}

bool BridgeThread::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, delay, [this] { return !running_.load(); });
  return running_.load();
}

void BridgeThread::Stop() {
  std::lock_guard<std::mutex> owner(ownerMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tolvane

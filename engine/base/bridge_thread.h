#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

// One owned worker with a run flag: started only when none runs, stopped by clearing the
// flag (which also ends its waits early), always joined.
class BridgeThread {
 public:
  BridgeThread() = default;
  ~BridgeThread() { Stop(); }
  BridgeThread(const BridgeThread&) = delete;
  BridgeThread& operator=(const BridgeThread&) = delete;

  // Sets the run flag and runs body on a new thread; false (and nothing started) while a
  // run is going on or when the system refuses a thread. The flag is cleared when body
  // returns.
  bool Start(std::function<void()> body);
  // The run flag: set from Start until body returns or Stop.
  bool Running() const { return running_.load(); }
  // For body: waits up to `delay`; false when the run flag was cleared meanwhile.
  bool Wait(std::chrono::milliseconds delay);
  // Clears the run flag, wakes the wait and joins.
  void Stop();

 private:
  std::atomic<bool> running_{false};
  std::mutex mutex_;  // the wait; and Start/Stop against each other
  std::condition_variable wake_;
  std::mutex ownerMutex_;
  std::thread thread_;
};

}  // namespace tolvane

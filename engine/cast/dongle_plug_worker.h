#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

// Runs plug passes on one owned thread. Requests made while a pass is waiting to run
// fold into it, so a burst of device changes (or a heartbeat that keeps seeing the
// dongle missing) gives one pass, not one thread and one removal message each.
class DonglePlugWorker {
 public:
  explicit DonglePlugWorker(std::function<void()> pass);
  ~DonglePlugWorker();
  DonglePlugWorker(const DonglePlugWorker&) = delete;
  DonglePlugWorker& operator=(const DonglePlugWorker&) = delete;

  void Request();
  // Ends the thread; passes running or waiting see Sleep() return false.
  void Stop();
  // Waits `ms` unless stopping; false when stopping.
  bool Sleep(int ms);

 private:
  void Run();

  std::function<void()> pass_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolvane

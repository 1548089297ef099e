#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/elevated_runner.h"

namespace tolvane::test {

// An elevation whose password prompt stays up: Run records its argv and waits until the
// test answers or the program cancels (the user dismissing the prompt). Nothing is run.
class BlockingElevatedRunner : public ElevatedRunner {
 public:
  ElevatedResult Run(const std::vector<std::string>& argv) override {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(argv);
    if (cancelled_) return {};
    asking_ = true;
    changed_.notify_all();
    // A safety net only: the tests end the wait by answering or cancelling.
    changed_.wait_for(lock, std::chrono::minutes(2), [this] { return answered_ || cancelled_; });
    asking_ = false;
    answered_ = false;
    changed_.notify_all();
    return cancelled_ ? ElevatedResult{ElevatedOutcome::kRefused, -1}
                      : ElevatedResult{ElevatedOutcome::kSucceeded, 0};
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

  // The password given: the prompt waiting now goes away with success.
  void Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }

  // Until the `number`th prompt (counting from 1) is up.
  bool WaitUntilAsking(size_t number = 1, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return asking_ && calls_.size() >= number; });
  }
  bool Asking() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asking_;
  }
  bool Cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  std::vector<std::vector<std::string>> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool asking_ = false;
  bool answered_ = false;
  bool cancelled_ = false;
  std::vector<std::vector<std::string>> calls_;
};

}  // namespace tolvane::test

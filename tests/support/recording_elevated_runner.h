#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/elevated_runner.h"

namespace tolvane::test {

// Records the argv of every elevation asked for and answers from a script (success once
// the script is used up). Nothing is run.
class RecordingElevatedRunner : public ElevatedRunner {
 public:
  ElevatedResult Run(const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(argv);
    if (script_.empty()) return {ElevatedOutcome::kSucceeded, 0};
    const ElevatedResult r = script_.front();
    script_.pop_front();
    return r;
  }

  void Answer(ElevatedResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(r);
  }

  std::vector<std::vector<std::string>> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ElevatedResult> script_;
  std::vector<std::vector<std::string>> calls_;
};

}  // namespace tolvane::test

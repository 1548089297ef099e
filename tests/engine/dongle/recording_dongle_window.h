#pragma once

// The dongle window for engine tests: records what the controller hands it, keeps the
// delayed tasks for the test to run, and holds its own virtual-monitor flag.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dongle/dongle_window.h"

namespace tolvane::test {

class RecordingDongleWindow : public DongleWindow {
 public:
  void ApplyControls(std::vector<DongleControlChange> changes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : changes) {
      if (c.op == DongleControlOp::kPage) page = c.value;
      controls.push_back(std::move(c));
    }
  }
  void ShowTip(DongleTip tip) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tips.push_back(tip);
  }
  void StartPairingTimer() override { ++timerStarts; timerRunning = true; }
  void KillPairingTimer() override { ++timerKills; timerRunning = false; }
  void ApplyShareControl(bool sharing) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shareControls.push_back(sharing);
  }
  void Repaint() override { ++repaints; }
  void PostDelayed(std::function<void()> task, unsigned delay_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    delayed.push_back({std::move(task), delay_ms});
  }
  std::atomic<int>& VirtualMonitorEnsured() override { return ensured; }

  // Runs the delayed tasks posted so far, in order.
  void RunDelayed() {
    std::vector<std::pair<std::function<void()>, unsigned>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(delayed);
    }
    for (auto& t : tasks) t.first();
  }
  // The last value a control got for `op` (-1: none).
  int Last(DongleControl control, DongleControlOp op) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      if (it->control == control && it->op == op) return it->value;
    }
    return -1;
  }
  std::string LastText(DongleControl control, DongleControlOp op) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      if (it->control == control && it->op == op) return it->text;
    }
    return "";
  }
  std::vector<DongleTip> Tips() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tips;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    controls.clear();
    tips.clear();
    shareControls.clear();
    delayed.clear();
    timerStarts = timerKills = repaints = 0;
  }

  std::mutex mutex_;
  std::vector<DongleControlChange> controls;
  std::vector<DongleTip> tips;
  std::vector<bool> shareControls;
  std::vector<std::pair<std::function<void()>, unsigned>> delayed;
  std::atomic<int> page{-1};
  std::atomic<int> timerStarts{0}, timerKills{0}, repaints{0};
  std::atomic<bool> timerRunning{false};
  std::atomic<int> ensured{0};
};

}  // namespace tolvane::test

#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/display_config.h"

namespace tolvane::test {

// A RandR layout in memory. Outputs are lit by giving them a CRTC; the monitors are the lit
// CRTCs unless a test sets them itself. Switches can be made to fail.
class FakeDisplayConfig : public DisplayConfig {
 public:
  struct Output {
    OutputState state;
    int mode_width = 0, mode_height = 0;  // what an enable lights it with
  };

  // A lit output at (x, y) on CRTC `crtc`.
  static Output Lit(std::string name, unsigned long crtc, Rect r, bool primary = false) {
    Output o;
    o.state = {std::move(name), true, crtc, r, primary, true, false};
    o.mode_width = r.width, o.mode_height = r.height;
    return o;
  }
  // An output that is off and can be lit at w x h (no modes when w is 0).
  static Output Off(std::string name, int w, int h, bool connected = false) {
    Output o;
    o.state = {std::move(name), connected, 0, {}, false, w > 0, false};
    o.mode_width = w, o.mode_height = h;
    return o;
  }

  explicit FakeDisplayConfig(std::vector<Output> outputs = {}) : outputs_(std::move(outputs)) {}

  // One lit primary output filling a screen of w x h: the layout of a test X server that
  // is not the test's to switch.
  static std::shared_ptr<FakeDisplayConfig> OneScreen(int w, int h) {
    auto config = std::make_shared<FakeDisplayConfig>(
        std::vector<Output>{Lit("screen", 1, {0, 0, w, h}, true)});
    config->screen_width = w;
    config->screen_height = h;
    return config;
  }

  bool ReadOutputs(std::vector<OutputState>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    out->clear();
    if (fail_reads) return false;
    for (const auto& o : outputs_) out->push_back(o.state);
    return true;
  }

  bool ReadMonitors(std::vector<MonitorState>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++monitor_reads;
    out->clear();
    if (fail_reads) return false;
    if (monitor_count >= 0) {
      for (int i = 0; i < monitor_count; ++i) out->push_back({"M" + std::to_string(i), {}, i == 0});
      return true;
    }
    std::vector<unsigned long> seen;
    for (const auto& o : outputs_) {
      if (!o.state.Active()) continue;
      if (std::find(seen.begin(), seen.end(), o.state.crtc) != seen.end()) continue;
      seen.push_back(o.state.crtc);
      out->push_back({o.state.name, o.state.geometry, o.state.primary});
    }
    return true;
  }

  bool EnableOutput(const std::string& name, int x, int y) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++switches;
    Output* o = Find(name);
    if (o == nullptr || fail_switches || !o->state.has_modes) return false;
    if (o->state.crtc == 0 || SharedCrtc(*o)) o->state.crtc = next_crtc_++;
    o->state.connected = true;
    o->state.geometry = {x, y, o->mode_width, o->mode_height};
    return true;
  }

  bool DisableOutput(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++switches;
    Output* o = Find(name);
    if (o == nullptr || fail_switches) return false;
    o->state.crtc = 0;
    o->state.geometry = {};
    return true;
  }

  OutputState Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    Output* o = Find(name);
    return o != nullptr ? o->state : OutputState{};
  }

  std::atomic<bool> fail_reads{false};
  // The root window's size; 0x0 reads as unknown.
  std::atomic<int> screen_width{0}, screen_height{0};
  bool ReadScreenSize(int* width, int* height) override {
    *width = screen_width;
    *height = screen_height;
    return *width > 0 && *height > 0;
  }
  std::atomic<bool> fail_switches{false};
  std::atomic<int> monitor_count{-1};  // >= 0: ReadMonitors reports this many
  std::atomic<int> monitor_reads{0};
  std::atomic<int> switches{0};

 private:
  Output* Find(const std::string& name) {
    for (auto& o : outputs_) {
      if (o.state.name == name) return &o;
    }
    return nullptr;
  }
  bool SharedCrtc(const Output& me) const {
    for (const auto& o : outputs_) {
      if (&o != &me && o.state.crtc == me.state.crtc) return true;
    }
    return false;
  }

  std::mutex mu_;
  std::vector<Output> outputs_;
  unsigned long next_crtc_ = 100;
};

}  // namespace tolvane::test

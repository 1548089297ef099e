#include "engine/displays/display_manager.h"

#include <atomic>

#include <algorithm>
#include <utility>

#include "engine/base/engine_states.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"
#include "platform/x11/xrandr_display_config.h"

namespace tolvane {
namespace {

const AttachedDisplay* PrimaryOf(const std::vector<AttachedDisplay>& list) {
  for (const auto& d : list) {
    if (d.primary) return &d;
  }
  return list.empty() ? nullptr : &list.front();
}

// Right edge of every attached display except `skip`; 0 when there is none.
int RightEdgeWithout(const std::vector<AttachedDisplay>& list, const std::string& skip) {
  int edge = 0;
  for (const auto& d : list) {
    if (d.name != skip) edge = std::max(edge, d.geometry.x + d.geometry.width);
  }
  return edge;
}

}  // namespace

DisplayManager::DisplayManager(std::shared_ptr<DisplayConfig> config, std::string virtual_output)
    : config_(std::move(config)), virtual_output_(std::move(virtual_output)) {}

DisplayManager::~DisplayManager() { StopSecondOutputWait(); }

bool DisplayManager::ReadAttached(std::vector<AttachedDisplay>* out) {
  out->clear();
  std::vector<OutputState> outputs;
  if (!config_->ReadOutputs(&outputs)) return false;
  for (const auto& o : outputs) {
    if (o.Active()) out->push_back({o.name, o.geometry, o.primary, o.crtc, o.virtual_monitor});
  }
  return true;
}

void DisplayManager::EnumDisplays() {
  std::vector<AttachedDisplay> attached;
  ReadAttached(&attached);
  std::lock_guard lock(mu_);
  devices_ = std::move(attached);
}

bool DisplayManager::FindVirtualMonitor() {
  EnumDisplays();
  std::lock_guard lock(mu_);
  if (devices_.size() < 2) return false;
  for (const auto& d : devices_) {
    if (!IsVirtualOutput(d)) continue;
    monitor_width_ = d.geometry.width;
    monitor_height_ = d.geometry.height;
    return true;
  }
  return false;
}

bool DisplayManager::IsDesktopExtended() {
  std::vector<AttachedDisplay> attached;
  if (!ReadAttached(&attached)) return false;
  // One CRTC per entry: outputs cloned on a CRTC show one picture.
  std::vector<Rect> crtcs;
  std::vector<unsigned long> seen;
  for (const auto& d : attached) {
    if (std::find(seen.begin(), seen.end(), d.crtc) != seen.end()) continue;
    seen.push_back(d.crtc);
    crtcs.push_back(d.geometry);
  }
  for (size_t i = 1; i < crtcs.size(); ++i) {
    if (crtcs[i].x != crtcs[0].x || crtcs[i].y != crtcs[0].y) return true;
  }
  return false;
}

int DisplayManager::EnumDxgiOutputs() {
  std::vector<MonitorState> monitors;
  const bool ok = config_->ReadMonitors(&monitors);
  std::lock_guard lock(mu_);
  outputs_ = ok ? std::move(monitors) : std::vector<MonitorState>{};
  return static_cast<int>(outputs_.size());
}

void DisplayManager::WaitForSecondOutputThread() {
  for (int attempt = 1; attempt <= kSecondOutputTries; ++attempt) {
    if (EnumDxgiOutputs() == 2) break;
    if (!SleepUnlessStopped(kSecondOutputPoll)) break;
  }
  Engine().secondOutputState = kSecondOutputDone;
}

bool DisplayManager::SleepUnlessStopped(std::chrono::milliseconds duration) {
  SleepFunction sleep;
  {
    std::lock_guard lock(mu_);
    sleep = sleep_;
  }
  if (sleep) return sleep(duration);
  std::unique_lock lock(wait_mu_);
  return !wait_cv_.wait_for(lock, duration, [this] { return wait_stop_; });
}

void DisplayManager::StartSecondOutputWait() {
  std::lock_guard lock(wait_mu_);
  if (wait_running_) return;
  if (wait_thread_.joinable()) wait_thread_.join();  // a finished earlier wait
  wait_stop_ = false;
  wait_running_ = true;
  const bool started = StartThread(wait_thread_, [this] {
    WaitForSecondOutputThread();
    wait_running_ = false;
  }, "second output");
  if (started) return;
  // No thread to wait on: one look at the outputs stands for the wait, which ends here.
  wait_running_ = false;
  EnumDxgiOutputs();
  Engine().secondOutputState = kSecondOutputDone;
}

void DisplayManager::StopSecondOutputWait() {
  std::thread finished;
  {
    std::lock_guard lock(wait_mu_);
    wait_stop_ = true;
    finished = std::move(wait_thread_);
  }
  wait_cv_.notify_all();
  if (finished.joinable()) finished.join();
}

bool DisplayManager::FindVirtualMonitorDevice() {
  std::vector<OutputState> outputs;
  if (!config_->ReadOutputs(&outputs)) return false;
  for (const auto& o : outputs) {
    if (!IsVirtualOutput(o)) continue;
    std::lock_guard lock(mu_);
    device_ = {o.name, o.connected, o.Active()};
    return true;
  }
  return false;
}

bool DisplayManager::EnableVirtualMonitor(bool enable) {
  std::lock_guard lock(enable_mu_);
  if (tried_ && enable == last_state_) return true;
  if (!FindVirtualMonitorDevice()) return false;
  const std::string output = virtualMonitorDevice().outputName;
  bool ok = false;
  if (enable) {
    std::vector<AttachedDisplay> attached;
    if (!ReadAttached(&attached)) return false;
    const AttachedDisplay* primary = nullptr;
    for (const auto& d : attached) {
      if (d.name != output && (primary == nullptr || d.primary)) primary = &d;
    }
    const int y = primary != nullptr ? primary->geometry.y : 0;
    ok = config_->EnableOutput(output, RightEdgeWithout(attached, output), y);
  } else {
    ok = config_->DisableOutput(output);
  }
  // Only a switch that happened is remembered: after a failure the next call tries again.
  if (ok) {
    tried_ = true;
    last_state_ = enable;
  }
  Trace("display: virtual monitor %s %s", enable ? "on" : "off", ok ? "done" : "failed");
  return ok;
}

bool DisplayManager::ExtendDesktop() {
  std::vector<OutputState> outputs;
  if (!config_->ReadOutputs(&outputs)) return false;
  const OutputState* own = nullptr;
  std::vector<AttachedDisplay> attached;
  for (const auto& o : outputs) {
    if (IsVirtualOutput(o) && (own == nullptr || o.name == virtual_output_)) own = &o;
    if (o.Active()) attached.push_back({o.name, o.geometry, o.primary, o.crtc, o.virtual_monitor});
  }
  // Only our own output is ever switched: the cast carries nothing but the virtual
  // monitor, so lighting or moving one of the user's screens would change their layout
  // for a picture nobody sees.
  if (own == nullptr || !(own->connected || own->Active()) || !own->has_modes) return false;
  const AttachedDisplay* primary = nullptr;
  for (const auto& d : attached) {
    if (d.name != own->name && (primary == nullptr || d.primary)) primary = &d;
  }
  if (primary == nullptr) return false;
  const bool beside = own->Active() && own->geometry.x != primary->geometry.x;
  std::lock_guard lock(enable_mu_);
  if (!beside && !config_->EnableOutput(own->name, RightEdgeWithout(attached, own->name),
                                        primary->geometry.y)) {
    return false;
  }
  // Lit now whatever the last switch said: switching the monitor off restores the layout.
  tried_ = true;
  last_state_ = true;
  return IsDesktopExtended();
}

int DisplayManager::monitorWidth() const {
  std::lock_guard lock(mu_);
  return monitor_width_;
}

int DisplayManager::monitorHeight() const {
  std::lock_guard lock(mu_);
  return monitor_height_;
}

std::vector<AttachedDisplay> DisplayManager::devices() const {
  std::lock_guard lock(mu_);
  return devices_;
}

VirtualMonitorDevice DisplayManager::virtualMonitorDevice() const {
  std::lock_guard lock(mu_);
  return device_;
}

bool DisplayManager::VirtualMonitorRect(Rect* rect) {
  std::vector<AttachedDisplay> attached;
  if (!ReadAttached(&attached)) return false;
  for (const auto& d : attached) {
    if (IsVirtualOutput(d)) {
      *rect = d.geometry;
      std::lock_guard lock(mu_);
      monitor_width_ = d.geometry.width;
      monitor_height_ = d.geometry.height;
      return true;
    }
  }
  return false;
}

bool DisplayManager::PrimaryMonitorRect(Rect* rect) {
  std::vector<AttachedDisplay> attached;
  if (!ReadAttached(&attached)) return false;
  const AttachedDisplay* primary = PrimaryOf(attached);
  if (primary == nullptr) return false;
  *rect = primary->geometry;
  return true;
}

void DisplayManager::SetSleepForTesting(SleepFunction sleep) {
  std::lock_guard lock(mu_);
  sleep_ = std::move(sleep);
}

bool DisplayManager::ScreenSize(int* width, int* height) {
  return config_->ReadScreenSize(width, height);
}

namespace {
std::atomic<DisplayManager*> g_installed{nullptr};
}

void InstallDisplays(DisplayManager* manager) { g_installed = manager; }

void UninstallDisplays(DisplayManager* manager) {
  g_installed.compare_exchange_strong(manager, nullptr);
}

DisplayManager& Displays() {
  if (DisplayManager* installed = g_installed.load()) return *installed;
  static DisplayManager manager(std::make_shared<XRandrDisplayConfig>(),
                                settings::VirtualMonitorOutput());
  return manager;
}

}  // namespace tolvane

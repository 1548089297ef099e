/*
 * Plugs a virtual monitor into an evdi device through an EvdiLibrary that is loaded on first use,
 * then asks the X server, through DisplayConfig, to let that device's provider show the screen.
 * Connect opens the first available device, hands it the EDID and polls the provider list.
 * Disconnect unplugs the device and closes it. Every field that changes after construction sits
 * behind mutex_. Connect holds that lock for the whole poll, so Connected and Disconnect wait
 * while the provider is sought.
 */
#include "platform/x11/evdi_monitor.h"

#include <thread>
#include <utility>
#include <vector>

#include "platform/sys/trace.h"
#include "platform/x11/virtual_monitor_edid.h"

namespace tolvane {
namespace {

// Handed to the device with the EDID: one 1920x1080 picture is 2,073,600 pixels, and sixty of them
// a second are 124,416,000.
constexpr uint32_t kPixelArea = 1920 * 1080;
constexpr uint32_t kPixelsPerSecond = kPixelArea * 60;

}  // namespace

EvdiMonitor::EvdiMonitor(LoadLibrary load, std::shared_ptr<DisplayConfig> displays, Sleep sleep)
    : load_(std::move(load)), displays_(std::move(displays)), sleep_(std::move(sleep)) {}

EvdiMonitor::~EvdiMonitor() { Disconnect(); }

bool EvdiMonitor::Connect(const std::atomic<bool>* stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Already plugged in, so a second Connect changes nothing and reports success.
  if (handle_ != nullptr) return true;
  // The library is loaded once and kept across Disconnect, so a later Connect reuses it.
  if (!library_ && load_) library_ = load_();
  if (!library_) return false;
  // Devices 0 to 15 are tried in order; one that reports available but fails to open is skipped
  // for the next.
  for (int device = 0; device < kMaxDevices && handle_ == nullptr; ++device) {
    if (library_->CheckDevice(device) != EvdiLibrary::DeviceStatus::kAvailable) continue;
    handle_ = library_->Open(device);
    if (handle_ != nullptr) Trace("evdi: monitor on device %d", device);
  }
  if (handle_ == nullptr) {
    Trace("evdi: no evdi device to open (is the evdi module loaded?)");
    return false;
  }
  const auto edid = VirtualMonitorEdid();
  library_->Connect(handle_, edid.data(), edid.size(), kPixelArea, kPixelsPerSecond);
  // A provider that never joins is only traced: Connect still reports true, because the device
  // took the EDID.
  if (!AttachProvider(stop)) Trace("evdi: the monitor's provider did not join the screen");
  return true;
}

// The device's provider shows our EDID on its output once the server has seen the
// connector; it is then given the screen's source provider to show.
bool EvdiMonitor::AttachProvider(const std::atomic<bool>* stop) {
  if (!displays_) return false;
  // Up to 50 tries 100 ms apart, about five seconds, since the provider only shows the EDID once
  // the server has noticed the connector.
  for (int attempt = 0; attempt < kProviderTries; ++attempt) {
    std::vector<ProviderState> providers;
    if (displays_->ReadProviders(&providers)) {
      const ProviderState* sink = nullptr;
      const ProviderState* source = nullptr;
      for (const ProviderState& p : providers) {
        // The sink is the first provider that shows our EDID and can display another's screen. The
        // source is the first other provider that renders one, so a device is never paired with
        // itself.
        if (p.virtual_monitor && p.sink_output && sink == nullptr) sink = &p;
      }
      for (const ProviderState& p : providers) {
        if (p.source_output && &p != sink && source == nullptr) source = &p;
      }
      if (sink != nullptr && source != nullptr) {
        return displays_->SetProviderOutputSource(sink->id, source->id);
      }
    }
    // Both a set stop flag and a Sleep that returns false end the wait without attaching.
    if (stop != nullptr && stop->load()) return false;
    if (sleep_) {
      if (!sleep_(kProviderPoll)) return false;
    } else {
      std::this_thread::sleep_for(kProviderPoll);
    }
  }
  return false;
}

void EvdiMonitor::Disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ == nullptr) return;
  library_->Disconnect(handle_);
  library_->Close(handle_);
  handle_ = nullptr;
  Trace("evdi: monitor unplugged");
}

bool EvdiMonitor::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_ != nullptr;
}

}  // namespace tolvane

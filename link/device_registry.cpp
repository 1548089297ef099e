#include "link/device_registry.h"

#include <algorithm>
#include <utility>

#include "platform/sys/monotonic_clock.h"

namespace tolvane {

void SortDiscoveredDevices(std::vector<DiscoveredDevice>& devices) {
  // std::u16string compares char16_t, an unsigned type: code unit order.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return a.addressText < b.addressText;
                   });
}

DeviceRegistry& DeviceRegistry::Instance() {
  static DeviceRegistry registry;
  return registry;
}

DeviceRegistry::DeviceRegistry(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&MonotonicMillis)) {}

bool DeviceRegistry::Expired(const DiscoveredDevice& device, uint64_t now) const {
  // A device stamped after `now` (another clock reading raced ahead) is fresh, not old.
  return now >= device.lastSeen && now - device.lastSeen >= kExpiryMs;
}

namespace {

bool SameShown(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  return DeviceIp(a.address) == DeviceIp(b.address) && a.address.sin_port == b.address.sin_port &&
         a.raw == b.raw && a.code == b.code && a.addressText == b.addressText && a.name == b.name;
}

}  // namespace

bool DeviceRegistry::UpdateDiscoveredDevice(const DiscoveredDevice* record) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t now = clock_();
  bool found = false;
  bool changed = false;
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (record != nullptr && DeviceIp(it->address) == DeviceIp(record->address)) {
      changed = changed || !SameShown(*it, *record);
      *it = *record;
      found = true;
      ++it;
    } else if (Expired(*it, now)) {
      it = devices_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (record != nullptr && !found) {
    devices_.push_back(*record);
    changed = true;
  }
  if (changed) SortDiscoveredDevices(devices_);
  return changed;
}

bool DeviceRegistry::GetDiscoveredDevice(const sockaddr_in& address, DiscoveredDevice& out) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& device : devices_) {
    if (DeviceIp(device.address) == DeviceIp(address)) {
      out = device;
      return true;
    }
  }
  return false;
}

bool DeviceRegistry::FindDeviceByCode(const std::u16string& code, sockaddr_in& out) const {
  if (code.size() != DiscoveredDevice::kCodeUnits) return false;
  std::lock_guard<std::mutex> hold(lock_);
  sockaddr_in found{};
  for (const auto& device : devices_) {
    if (device.code == code) {
      found = device.address;
      break;
    }
  }
  out = found;
  return DeviceIp(found) != 0;
}

std::vector<DiscoveredDevice> DeviceRegistry::CopyDevices() const {
  std::lock_guard<std::mutex> hold(lock_);
  return devices_;
}

size_t DeviceRegistry::DeviceCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return devices_.size();
}

void DeviceRegistry::StoreDeviceCode(const sockaddr_in& address, const std::u16string& code) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& device : devices_) {
    if (DeviceIp(device.address) == DeviceIp(address)) {
      device.code = code.substr(0, DiscoveredDevice::kCodeUnits);
      return;
    }
  }
}

void DeviceRegistry::RememberDeviceCode(const sockaddr_in& address, const std::u16string& code) {
  std::lock_guard<std::mutex> hold(lock_);
  remembered_[DeviceIp(address)] = code;
}

std::optional<std::u16string> DeviceRegistry::RememberedCode(const sockaddr_in& address) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = remembered_.find(DeviceIp(address));
  if (it == remembered_.end()) return std::nullopt;
  return it->second;
}

void DeviceRegistry::ForgetRememberedCode(const sockaddr_in& address) {
  std::lock_guard<std::mutex> hold(lock_);
  remembered_.erase(DeviceIp(address));
}

void DeviceRegistry::SetDemandedCode(const sockaddr_in& address, const std::u16string& code) {
  std::lock_guard<std::mutex> hold(lock_);
  demanded_[DeviceIp(address)] = code;
}

std::optional<std::u16string> DeviceRegistry::DemandedCode(const sockaddr_in& address) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = demanded_.find(DeviceIp(address));
  if (it == demanded_.end()) return std::nullopt;
  return it->second;
}

void DeviceRegistry::SetExpectedCode(std::optional<std::u16string> code) {
  std::lock_guard<std::mutex> hold(lock_);
  expected_ = std::move(code);
}

void DeviceRegistry::SetStrict(bool strict) {
  std::lock_guard<std::mutex> hold(lock_);
  strict_ = strict;
}

bool DeviceRegistry::IsDeviceAuthorised(const sockaddr_in& address) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!expected_ || expected_->empty()) return true;
  const auto it = remembered_.find(DeviceIp(address));
  if (it == remembered_.end()) return false;
  if (strict_) return it->second == *expected_;
  return !it->second.empty();
}

}  // namespace tolvane

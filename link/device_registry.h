#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/discovered_device.h"

namespace tolvane {

// The panels discovery heard from recently, sorted for display and aged out 10 s after
// their last reply, with the casting codes kept per panel and the inputs of the
// authorisation test made before casting. One lock guards all of it; every operation
// holds it for its whole run and calls nothing outside while holding it.
class DeviceRegistry {
 public:
  using Clock = std::function<uint64_t()>;
  static constexpr uint64_t kExpiryMs = 10000;

  // The process-wide registry (monotonic clock).
  static DeviceRegistry& Instance();

  explicit DeviceRegistry(Clock clock = nullptr);

  // Adds or refreshes one device (nullptr: none) and runs the expiry pass. True when
  // what a reader of the list sees changed: a device came, went or changed its name,
  // code, address or raw field (a reply that only says "still here" changes nothing).
  bool UpdateDiscoveredDevice(const DiscoveredDevice* record);
  bool GetDiscoveredDevice(const sockaddr_in& address, DiscoveredDevice& out) const;
  // Codes of another length than six give false with `out` untouched.
  bool FindDeviceByCode(const std::u16string& code, sockaddr_in& out) const;
  std::vector<DiscoveredDevice> CopyDevices() const;
  size_t DeviceCount() const;
  // The code a connected panel sent, stored into its entry (when it has one).
  void StoreDeviceCode(const sockaddr_in& address, const std::u16string& code);

  void RememberDeviceCode(const sockaddr_in& address, const std::u16string& code);
  std::optional<std::u16string> RememberedCode(const sockaddr_in& address) const;
  void ForgetRememberedCode(const sockaddr_in& address);
  void SetDemandedCode(const sockaddr_in& address, const std::u16string& code);
  std::optional<std::u16string> DemandedCode(const sockaddr_in& address) const;

  // Authorisation inputs: the code the connected panel demanded (nullopt: none) and
  // whether the remembered code must equal it.
  void SetExpectedCode(std::optional<std::u16string> code);
  void SetStrict(bool strict);
  bool IsDeviceAuthorised(const sockaddr_in& address) const;

 private:
  bool Expired(const DiscoveredDevice& device, uint64_t now) const;

  Clock clock_;
  mutable std::mutex lock_;
  std::vector<DiscoveredDevice> devices_;
  std::map<uint32_t, std::u16string> remembered_;
  std::map<uint32_t, std::u16string> demanded_;
  std::optional<std::u16string> expected_;
  bool strict_ = false;
};

// Stable, ascending by name, then by address text, by UTF-16 code unit (no case folding,
// no locale).
void SortDiscoveredDevices(std::vector<DiscoveredDevice>& devices);

}  // namespace tolvane

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

// Adds and removes single v4l2loopback devices through the module's control node, so one
// device comes and goes while the module and every other program's devices stay loaded.
class LoopbackControl {
 public:
  virtual ~LoopbackControl() = default;
  // Whether the module offers the control node at all: releases before 0.13 (Debian 12's
  // 0.12.7 among them) do not, and can then only be given devices when loaded.
  virtual bool Present() const = 0;
  // Adds one device with this card label; its video number, or -1.
  virtual int AddDevice(const std::string& label, bool exclusiveCaps) = 0;
  virtual bool RemoveDevice(int number) = 0;
};

// The control interface changed its request numbers and its record in release 0.13.
enum class LoopbackControlAbi { kBefore013, kFrom013 };

// The ABIs to try, in order, on a module that reports this version text (the module's
// sysfs "version" file, e.g. "0.13.2"): the one of a readable version; both, newer first,
// for a version that cannot be read (a request of the other ABI is refused, never misread).
std::vector<LoopbackControlAbi> LoopbackAbisForVersion(const std::string& version);

unsigned long LoopbackAddRequest(LoopbackControlAbi abi);
unsigned long LoopbackRemoveRequest(LoopbackControlAbi abi);

// The add request's record in host byte order, as the module reads it: one device (output
// and capture number both -1, so the module picks the number), the label cut to 31 bytes,
// every size, buffer and opener limit left to the module's defaults.
std::vector<uint8_t> LoopbackAddRecord(LoopbackControlAbi abi, const std::string& label,
                                       bool exclusiveCaps);

// The system's: ioctls on `controlNode` (normally /dev/v4l2loopback), with the ABI read
// from `versionFile` (normally /sys/module/v4l2loopback/version) at each call.
std::unique_ptr<LoopbackControl> CreateLoopbackControl(std::string controlNode,
                                                       std::string versionFile);

}  // namespace tolvane

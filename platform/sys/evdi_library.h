#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvane {

// The calls of libevdi (the client library of the evdi kernel module, which makes virtual
// display connectors) that the virtual monitor uses. The seam for tests: evdi needs a
// kernel module that these machines cannot load.
class EvdiLibrary {
 public:
  enum class DeviceStatus { kAvailable, kUnrecognized, kNotPresent };
  using Handle = void*;

  virtual ~EvdiLibrary() = default;
  virtual DeviceStatus CheckDevice(int device) = 0;
  // nullptr when the device cannot be opened.
  virtual Handle Open(int device) = 0;
  // Plugs a monitor with this EDID into the device's connector; modes above the limits
  // (pixels per frame, pixels per second) are not offered.
  virtual void Connect(Handle handle, const uint8_t* edid, size_t size, uint32_t pixelAreaLimit,
                       uint32_t pixelPerSecondLimit) = 0;
  virtual void Disconnect(Handle handle) = 0;
  virtual void Close(Handle handle) = 0;
};

// libevdi of this system, loaded at run time: the library and its module are optional, so
// the program starts without them. null when it is missing or of a version whose calls
// are not known here.
std::unique_ptr<EvdiLibrary> LoadEvdiLibrary();

}  // namespace tolvane

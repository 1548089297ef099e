#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The HID layer the dongle link talks to: enumeration, opening by path, whole-report
// writes and time-limited reads. The real one is hidapi over hidraw; tests use a fake.
namespace tolvane {

struct HidDeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string path;
};

// Why a write failed. A stalled write is the device not taking reports in time (hidraw
// reports ETIMEDOUT); the link counts those towards its stall warning.
enum class HidWriteError { kNone, kStalled, kOther };

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Bytes written, or -1 with `error` set.
  virtual int Write(const uint8_t* data, size_t length, HidWriteError* error) = 0;
  // Bytes read (at most one report), 0 on time-out, -1 on error (device gone).
  virtual int ReadTimeout(uint8_t* data, size_t length, int timeout_ms) = 0;
  virtual int OutputReportLength() const = 0;
  virtual int InputReportLength() const = 0;
  // Vendor and product of the device this handle opened; false when unknown.
  virtual bool Ids(uint16_t* vendor_id, uint16_t* product_id) const = 0;
};

class HidTransport {
 public:
  virtual ~HidTransport() = default;
  virtual bool Init() = 0;
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
  // nullptr when the path cannot be opened.
  virtual std::unique_ptr<HidDevice> OpenPath(const std::string& path) = 0;
  // Cheap check that a path found earlier still leads to a device with these ids: the
  // kernel hands a freed node number to the next device plugged in.
  virtual bool PathHolds(const std::string& path, uint16_t vendor_id, uint16_t product_id) = 0;
};

// hidapi with the hidraw backend.
std::shared_ptr<HidTransport> MakeHidapiTransport();

// Largest input and output report of a HID report descriptor, in bytes, including the
// report id byte when the descriptor uses report ids; 0 when it has none of that kind.
struct HidReportLengths {
  int input = 0;
  int output = 0;
};
HidReportLengths ParseReportLengths(const uint8_t* descriptor, size_t size);

}  // namespace tolvane

/*
 * Implements the HID transport over hidapi. Enumeration lists every attached device. Opening a
 * path wraps the hidapi handle in a device that knows its report lengths. The path check compares
 * the ids in the node's sysfs uevent. Report lengths and ids both come from the hidraw node's
 * sysfs directory, which is found from the node's file name.
 */
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/hid/hid_transport.h"

namespace tolvane {
namespace {

// hidapi has no report-length query, so the lengths come from the hidraw node's report
// descriptor in sysfs. When it cannot be read the dongle's own 4096 is assumed.
constexpr int kAssumedReportLength = 4096;

// Uses only the last path component: /dev/hidraw3 becomes /sys/class/hidraw/hidraw3/device/.
std::string SysfsDeviceOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  return "/sys/class/hidraw/" + node + "/device/";
}

HidReportLengths LengthsForPath(const std::string& path) {
  std::ifstream in(SysfsDeviceOf(path) + "report_descriptor", std::ios::binary);
  // An unreadable file yields no bytes, so the parse finds no reports and both lengths fall back
  // to the assumed length below.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  HidReportLengths lengths = ParseReportLengths(bytes.data(), bytes.size());
  if (lengths.input <= 0) lengths.input = kAssumedReportLength;
  if (lengths.output <= 0) lengths.output = kAssumedReportLength;
  return lengths;
}

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(hid_device* device, HidReportLengths lengths)
      : device_(device), lengths_(lengths) {}
  // Owns the hidapi handle: destroying the device closes it.
  ~HidapiDevice() override { hid_close(device_); }

  int Write(const uint8_t* data, size_t length, HidWriteError* error) override {
    // errno is cleared before the call and saved right after it, so a stale or later value cannot
    // give the wrong error kind. EAGAIN counts as a stall along with ETIMEDOUT.
    errno = 0;
    const int n = hid_write(device_, data, length);
    const int saved = errno;
    if (n >= 0) {
      *error = HidWriteError::kNone;
      return n;
    }
    *error = saved == ETIMEDOUT || saved == EAGAIN ? HidWriteError::kStalled
                                                   : HidWriteError::kOther;
    return -1;
  }
  int ReadTimeout(uint8_t* data, size_t length, int timeout_ms) override {
    return hid_read_timeout(device_, data, length, timeout_ms);
  }
  int OutputReportLength() const override { return lengths_.output; }
  int InputReportLength() const override { return lengths_.input; }
  // Asked of the open handle itself, so it names the device behind this descriptor.
  bool Ids(uint16_t* vendor_id, uint16_t* product_id) const override {
    const hid_device_info* info = hid_get_device_info(device_);
    if (info == nullptr) return false;
    *vendor_id = info->vendor_id;
    *product_id = info->product_id;
    return true;
  }

 private:
  hid_device* device_;
  HidReportLengths lengths_;
};

class HidapiTransport : public HidTransport {
 public:
  bool Init() override { return hid_init() == 0; }
  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* it = list; it != nullptr; it = it->next) {
      // A null path from hidapi becomes an empty string.
      out.push_back({it->vendor_id, it->product_id, it->path ? it->path : ""});
    }
    hid_free_enumeration(list);
    return out;
  }
  std::unique_ptr<HidDevice> OpenPath(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return nullptr;
    // Report lengths are read from sysfs once, at open, and kept for the life of the handle.
    return std::make_unique<HidapiDevice>(device, LengthsForPath(path));
  }
  // The node's uevent names its device as HID_ID=<bus>:<vendor>:<product> in hex.
  bool PathHolds(const std::string& path, uint16_t vendor_id, uint16_t product_id) override {
    // An unreadable node fails before sysfs is read. The first HID_ID line alone decides, and a
    // uevent without one gives false.
    if (access(path.c_str(), R_OK) != 0) return false;
    std::ifstream in(SysfsDeviceOf(path) + "uevent");
    std::string line;
    while (std::getline(in, line)) {
      unsigned bus = 0, vendor = 0, product = 0;
      if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
        return vendor == vendor_id && product == product_id;
      }
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<HidTransport> MakeHidapiTransport() {
  // Each call makes a separate transport instance.
  return std::make_shared<HidapiTransport>();
}

}  // namespace tolvane

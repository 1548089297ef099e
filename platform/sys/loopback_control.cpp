#include "platform/sys/loopback_control.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace tolvane {
namespace {

constexpr unsigned kMagic = '~';
constexpr size_t kRecordBefore013 = 64;
constexpr size_t kRecordFrom013 = 72;
constexpr size_t kLabelOffset = 8;
constexpr size_t kLabelSize = 32;

// The module reads the record in the machine's own byte order.
void StoreHost32(std::vector<uint8_t>& record, size_t offset, int32_t value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

class V4l2LoopbackControl : public LoopbackControl {
 public:
  V4l2LoopbackControl(std::string controlNode, std::string versionFile)
      : controlNode_(std::move(controlNode)), versionFile_(std::move(versionFile)) {}

  bool Present() const override {
    struct stat st {};
    return stat(controlNode_.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  }

  int AddDevice(const std::string& label, bool exclusiveCaps) override {
    const int rc = CallEachAbi([&](LoopbackControlAbi abi, int* err) {
      std::vector<uint8_t> record = LoopbackAddRecord(abi, label, exclusiveCaps);
      return Call(LoopbackAddRequest(abi), record.data(), err);
    });
    return rc < 0 ? -1 : rc;
  }

  bool RemoveDevice(int number) override {
    if (number < 0) return false;
    return CallEachAbi([&](LoopbackControlAbi abi, int* err) {
             // The number goes by value, not through a pointer.
             return Call(LoopbackRemoveRequest(abi),
                         reinterpret_cast<void*>(static_cast<intptr_t>(number)), err);
           }) >= 0;
  }

 private:
  static bool UnknownRequest(int err) { return err == ENOTTY || err == EINVAL; }

  // Makes the request in each ABI the module's version allows, in turn, until one is
  // understood; the last call's result.
  template <typename Request>
  int CallEachAbi(const Request& request) const {
    int rc = -1;
    for (const LoopbackControlAbi abi : Abis()) {
      int err = 0;
      rc = request(abi, &err);
      if (rc >= 0 || !UnknownRequest(err)) break;
    }
    return rc;
  }

  std::vector<LoopbackControlAbi> Abis() const {
    std::ifstream in(versionFile_);
    std::string version;
    std::getline(in, version);
    return LoopbackAbisForVersion(version);
  }

  int Call(unsigned long request, void* arg, int* err) const {
    const int fd = open(controlNode_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *err = errno;
      std::fprintf(stderr, "cannot open %s: %s\n", controlNode_.c_str(), std::strerror(*err));
      return -1;
    }
    int rc;
    do {
      rc = ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    *err = rc < 0 ? errno : 0;
    if (rc < 0) std::fprintf(stderr, "%s: %s\n", controlNode_.c_str(), std::strerror(*err));
    close(fd);
    return rc;
  }

  const std::string controlNode_;
  const std::string versionFile_;
};

}  // namespace

std::vector<LoopbackControlAbi> LoopbackAbisForVersion(const std::string& version) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) != 2) {
    return {LoopbackControlAbi::kFrom013, LoopbackControlAbi::kBefore013};
  }
  return {major == 0 && minor < 13 ? LoopbackControlAbi::kBefore013 : LoopbackControlAbi::kFrom013};
}

unsigned long LoopbackAddRequest(LoopbackControlAbi abi) {
  return abi == LoopbackControlAbi::kBefore013 ? 0x4C80ul
                                               : _IOC(_IOC_WRITE, kMagic, 1, kRecordFrom013);
}

unsigned long LoopbackRemoveRequest(LoopbackControlAbi abi) {
  return abi == LoopbackControlAbi::kBefore013 ? 0x4C81ul
                                               : _IOC(_IOC_WRITE, kMagic, 2, sizeof(uint32_t));
}

std::vector<uint8_t> LoopbackAddRecord(LoopbackControlAbi abi, const std::string& label,
                                       bool exclusiveCaps) {
  const bool before013 = abi == LoopbackControlAbi::kBefore013;
  std::vector<uint8_t> record(before013 ? kRecordBefore013 : kRecordFrom013, 0);
  StoreHost32(record, 0, -1);  // output number: any free one
  StoreHost32(record, 4, -1);  // capture number: the same device
  std::memcpy(record.data() + kLabelOffset, label.data(), std::min(label.size(), kLabelSize - 1));
  // Before 0.13: max width, max height, then the caps flag; from 0.13 the caps flag is last.
  const size_t announceAllCaps = before013 ? 48 : 68;
  StoreHost32(record, announceAllCaps, exclusiveCaps ? 0 : 1);
  return record;
}

std::unique_ptr<LoopbackControl> CreateLoopbackControl(std::string controlNode,
                                                       std::string versionFile) {
  return std::make_unique<V4l2LoopbackControl>(std::move(controlNode), std::move(versionFile));
}

}  // namespace tolvane

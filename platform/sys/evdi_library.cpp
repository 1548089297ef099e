/*
 * Loads libevdi at run time with dlopen and exposes its calls through the EvdiLibrary interface.
 * LoadedEvdi owns the library handle and resolves every needed symbol in Resolve. It also picks
 * the connect call that fits the library's reported version. The library is handed out only when
 * Resolve succeeds.
 */
#include "platform/sys/evdi_library.h"

#include <dlfcn.h>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kLibrary = "libevdi.so.0";

// libevdi's C interface as it stands in its 1.x releases.
struct LibVersion {
  int major;
  int minor;
  int patch;
};
using CheckDeviceFn = int (*)(int);
using OpenFn = void* (*)(int);
using ConnectFn = void (*)(void*, const unsigned char*, unsigned int, uint32_t, uint32_t);
using HandleFn = void (*)(void*);
using VersionFn = void (*)(LibVersion*);

class LoadedEvdi : public EvdiLibrary {
 public:
  // Owns dl and closes it on destruction, which also happens when LoadEvdiLibrary drops an object
  // whose Resolve failed.
  explicit LoadedEvdi(void* dl) : dl_(dl) {}
  ~LoadedEvdi() override { dlclose(dl_); }

  bool Resolve() {
    check_ = reinterpret_cast<CheckDeviceFn>(dlsym(dl_, "evdi_check_device"));
    open_ = reinterpret_cast<OpenFn>(dlsym(dl_, "evdi_open"));
    disconnect_ = reinterpret_cast<HandleFn>(dlsym(dl_, "evdi_disconnect"));
    close_ = reinterpret_cast<HandleFn>(dlsym(dl_, "evdi_close"));
    const auto version = reinterpret_cast<VersionFn>(dlsym(dl_, "evdi_get_lib_version"));
    // All five of these symbols are required; if any one is missing, the library is not used.
    if (!check_ || !open_ || !disconnect_ || !close_ || !version) return false;
    LibVersion v{};
    version(&v);
    // evdi_connect took both limits up to 1.13; from 1.14 on that form is evdi_connect2.
    connect_ = reinterpret_cast<ConnectFn>(dlsym(dl_, "evdi_connect2"));
    // evdi_connect is taken only for 1.x below 1.14, for example 1.13.2. A later library without
    // evdi_connect2 is refused.
    if (connect_ == nullptr && v.major == 1 && v.minor < 14) {
      connect_ = reinterpret_cast<ConnectFn>(dlsym(dl_, "evdi_connect"));
    }
    if (connect_ == nullptr) {
      Trace("evdi: library %d.%d.%d has no connect call known here", v.major, v.minor, v.patch);
      return false;
    }
    return true;
  }

  DeviceStatus CheckDevice(int device) override {
    // 0 maps to available and 1 to unrecognized; any other value counts as not present.
    switch (check_(device)) {
      case 0: return DeviceStatus::kAvailable;
      case 1: return DeviceStatus::kUnrecognized;
      default: return DeviceStatus::kNotPresent;
    }
  }
  Handle Open(int device) override { return open_(device); }
  void Connect(Handle handle, const uint8_t* edid, size_t size, uint32_t pixelAreaLimit,
               uint32_t pixelPerSecondLimit) override {
    // The EDID size is passed on narrowed to unsigned int.
    connect_(handle, edid, static_cast<unsigned int>(size), pixelAreaLimit, pixelPerSecondLimit);
  }
  void Disconnect(Handle handle) override { disconnect_(handle); }
  void Close(Handle handle) override { close_(handle); }

 private:
  void* dl_;
  CheckDeviceFn check_ = nullptr;
  OpenFn open_ = nullptr;
  ConnectFn connect_ = nullptr;
  HandleFn disconnect_ = nullptr;
  HandleFn close_ = nullptr;
};

}  // namespace

std::unique_ptr<EvdiLibrary> LoadEvdiLibrary() {
  // RTLD_NOW resolves the library's symbols at load, so an incomplete install fails here.
  // RTLD_LOCAL keeps its symbols out of the global namespace.
  void* dl = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    Trace("evdi: %s is not installed (package libevdi0)", kLibrary);
    return nullptr;
  }
  auto library = std::make_unique<LoadedEvdi>(dl);
  if (!library->Resolve()) return nullptr;
  return library;
}

}  // namespace tolvane

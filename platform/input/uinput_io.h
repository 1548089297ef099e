#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tolvane {

// The system calls the uinput device needs, behind an interface so that the device
// logic can be exercised where the kernel has no uinput.
class UinputIo {
 public:
  virtual ~UinputIo() = default;
  virtual int Open(const char* path) = 0;  // -1 on failure
  // An ioctl whose argument is a plain integer (UI_SET_EVBIT and friends).
  virtual int IoctlValue(int fd, unsigned long request, int value) = 0;
  // An ioctl whose argument points at a structure (UI_DEV_SETUP, UI_ABS_SETUP) or nothing.
  virtual int IoctlData(int fd, unsigned long request, const void* data) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual void Close(int fd) = 0;
};

// The real system calls.
class SystemUinputIo : public UinputIo {
 public:
  int Open(const char* path) override;
  int IoctlValue(int fd, unsigned long request, int value) override;
  int IoctlData(int fd, unsigned long request, const void* data) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  void Close(int fd) override;
};

}  // namespace tolvane

/*
 * Forwards the uinput system calls straight to the kernel. The node is opened write-only and
 * non-blocking, and writes are retried when a signal interrupts them.
 */
#include "platform/input/uinput_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvane {

int SystemUinputIo::Open(const char* path) { return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

int SystemUinputIo::IoctlValue(int fd, unsigned long request, int value) {
  return ioctl(fd, request, value);
}

int SystemUinputIo::IoctlData(int fd, unsigned long request, const void* data) {
  return ioctl(fd, request, data);
}

ssize_t SystemUinputIo::Write(int fd, const void* data, size_t size) {
  ssize_t n;
  // Only EINTR is retried; a short write is returned as it is.
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void SystemUinputIo::Close(int fd) { close(fd); }

}  // namespace tolvane

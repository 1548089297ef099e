// Linked into every test program: a dial or datagram to 169.254.0.0/16 (the dongle's
// link-local side channel) ends the test program at once with exit code 97, so a test
// that falls back to a built-in address can never pass. Calls from our static code
// bind here at link time; calls from shared libraries reach it through the exported
// symbol.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/net_guard.h"

namespace tolvane::test {

bool IsForbiddenDestination(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr || len < static_cast<socklen_t>(sizeof(sockaddr_in)) ||
      addr->sa_family != AF_INET) {
    return false;
  }
  sockaddr_in in{};
  std::memcpy(&in, addr, sizeof in);
  const uint32_t host = ntohl(in.sin_addr.s_addr);
  return (host >> 16) == 0xA9FE;  // 169.254.0.0/16
}

}  // namespace tolvane::test

namespace {

[[noreturn]] void Refuse(const char* call) {
  char msg[128];
  const int n = std::snprintf(msg, sizeof msg, "network guard: %s to 169.254.0.0/16 refused\n", call);
  if (n > 0) (void)!write(STDERR_FILENO, msg, static_cast<size_t>(n));
  _exit(tolvane::test::kNetGuardExitCode);
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Fn = int (*)(int, const sockaddr*, socklen_t);
  static Fn next = Next<Fn>("connect");
  if (tolvane::test::IsForbiddenDestination(addr, len)) Refuse("connect");
  return next(fd, addr, len);
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* addr,
                          socklen_t len) {
  using Fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static Fn next = Next<Fn>("sendto");
  if (tolvane::test::IsForbiddenDestination(addr, len)) Refuse("sendto");
  return next(fd, buf, n, flags, addr, len);
}

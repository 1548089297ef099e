// The dongle's TCP side channel, receiving: what one connection carries, read by the
// real channel thread over loopback (the fuzzer runs inside a private network
// namespace). Each input is one connection: sent whole, then the write side is shut
// and the input is done when the channel has closed its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/dongle_commands.h"
#include "link/dongle_side_channel.h"

using namespace tolvane;

namespace {

int Listen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("side channel fuzz: listen");
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

struct Rig {
  int listener = -1;
  DongleSideChannel* channel = nullptr;

  Rig() {
    uint16_t port = 0;
    listener = Listen(&port);
    DongleSideChannel::Options options;
    options.target = Endpoint{"127.0.0.1", port};
    options.retryMs = 10;
    channel = new DongleSideChannel(options, [](int, const uint8_t* payload, int length) {
      if (length <= 0 || static_cast<size_t>(length) > kDongleMessageCapacity) __builtin_trap();
      fuzz::Touch(payload, static_cast<size_t>(length));
    });
    channel->Start();
  }
};

// libFuzzer's time-out alarm interrupts blocking calls now and then: every wait here
// carries on through EINTR.
int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  int ready = 0;
  for (int waited = 0; waited < ms && ready <= 0; waited += 100) {
    ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return -1;
  }
  if (ready <= 0) return -1;
  int fd = -1;
  do {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  // Generous: on a loaded machine a dial can take a while.
  const int fd = AcceptWithin(rig.listener, 60000);
  if (fd < 0) {
    std::fprintf(stderr, "side channel fuzz: the channel did not dial again (%s)\n",
                 std::strerror(errno));
    std::abort();
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the channel dropped the connection early
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  uint8_t sink[256];
  for (;;) {
    const ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd);
  return 0;
}

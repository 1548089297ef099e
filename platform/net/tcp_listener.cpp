/*
 * Opens a listening IPv4 TCP socket and hands out accepted connections as TcpSocket objects,
 * polling first so that a wait ends after its time-out.
 */
#include "platform/net/tcp_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::net {

bool TcpListener::Listen(const sockaddr_in& address, int backlog) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) return false;
  const int one = 1;
  // Lets the address be bound again while earlier connections on it are still closing.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bound = address;
  socklen_t len = sizeof bound;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, backlog) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    Close();
    return false;
  }
  // The port is read back from getsockname, so a request for port 0 reports the port the kernel
  // picked.
  port_ = ntohs(bound.sin_port);
  return true;
}

TcpSocket TcpListener::Accept(int timeout_ms) {
  if (fd_ < 0) return TcpSocket();
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  // A time-out (0) or a poll error gives an invalid socket. A failing accept4 returns -1, which
  // TcpSocket also treats as invalid.
  if (n <= 0) return TcpSocket();
  return TcpSocket(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

void TcpListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace tolvane::net

/*
 * Owns one UDP descriptor. Open or Bind creates it, each replacing any socket held before, and
 * SendTo and ReceiveFrom move single datagrams through it.
 */
#include "platform/net/udp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::net {

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    // Takes the descriptor and leaves other empty, so only one object ever closes it.
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool UdpSocket::Open() {
  Close();
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd_ >= 0;
}

bool UdpSocket::Bind(const sockaddr_in& address) {
  // Bind opens a fresh socket through Open, so a socket bound earlier is closed first, and a
  // failed bind leaves no socket.
  if (!Open()) return false;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  return true;
}

long UdpSocket::SendTo(const sockaddr_in& to, const uint8_t* data, size_t size) {
  if (fd_ < 0) return -1;
  const ssize_t n = sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
  return n < 0 ? -1 : static_cast<long>(n);
}

long UdpSocket::ReceiveFrom(uint8_t* buffer, size_t size, int timeout_ms, sockaddr_in* from) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  // A time-out (0) and a poll error both give -1.
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  sockaddr_in source{};
  socklen_t len = sizeof source;
  // A datagram longer than size is cut to size, and the rest of it is discarded.
  const ssize_t n = recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&source), &len);
  if (n < 0) return -1;
  // from is written only when a datagram was read.
  if (from != nullptr) *from = source;
  return static_cast<long>(n);
}

void UdpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool UdpSocket::SetReceiveBuffer(int bytes) {
  return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Gives 0 when the socket is closed or its address cannot be read.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace tolvane::net

/*
 * Wraps one IPv4 UDP descriptor, bound with broadcast allowed, that can be moved but not copied
 * and is closed by the destructor. Sending, waiting and receiving all fail when no socket is open.
 */
#include "platform/net/broadcast_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

bool MakeIPv4Address(const std::string& text, uint16_t port, sockaddr_in& out) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, text.c_str(), &addr.sin_addr) != 1) return false;
  // The output is written only when parsing succeeds.
  out = addr;
  return true;
}

BroadcastSocket::~BroadcastSocket() { Close(); }

BroadcastSocket::BroadcastSocket(BroadcastSocket&& other) noexcept : fd_(other.fd_) {
  // The source is left with -1 so its destructor closes nothing.
  other.fd_ = -1;
}

BroadcastSocket& BroadcastSocket::operator=(BroadcastSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool BroadcastSocket::Open(const std::string& local_address, uint16_t port, bool share_port) {
  // The earlier socket is closed even when the new open then fails.
  Close();
  sockaddr_in local{};
  if (!MakeIPv4Address(local_address, port, local)) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Linux wants an int here; a one-byte value is refused with EINVAL.
  const int on = 1;
  // If any step fails, the new descriptor is closed, so fd_ stays -1.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      (share_port && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void BroadcastSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

uint16_t BroadcastSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Returns 0 when closed or when the query fails. After binding port 0, this gives the port the
  // kernel chose.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

bool BroadcastSocket::SendTo(const sockaddr_in& to, const uint8_t* data, size_t size) {
  if (fd_ < 0) return false;
  // MSG_NOSIGNAL keeps a send error from raising a signal; a partial send counts as a failure.
  const ssize_t sent = sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                              sizeof to);
  return sent == static_cast<ssize_t>(size);
}

BroadcastSocket::Wait BroadcastSocket::WaitReadable(int timeout_ms, int wake_fd) {
  if (fd_ < 0) return Wait::kError;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  int ready;
  do {
    ready = poll(fds, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Wait::kError;
  if (ready == 0) return Wait::kTimeout;
  // The wake descriptor is checked first, so it wins when both are ready. Any event on it counts,
  // hang-up included.
  if (count == 2 && fds[1].revents != 0) return Wait::kWoken;
  if ((fds[0].revents & POLLIN) != 0) return Wait::kReadable;
  // Events on the socket other than POLLIN, such as POLLERR, are reported as errors.
  return Wait::kError;
}

int BroadcastSocket::Receive(uint8_t* buffer, size_t capacity, sockaddr_in* from) {
  if (fd_ < 0) return -1;
  sockaddr_in source{};
  socklen_t len = sizeof source;
  const ssize_t got =
      recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&source), &len);
  if (got < 0) return -1;
  if (from != nullptr) *from = source;
  return static_cast<int>(got);
}

}  // namespace tolvane

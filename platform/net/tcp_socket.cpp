/*
 * Wraps one TCP descriptor and offers free functions that do the same sends and receives on a
 * descriptor owned elsewhere. Connect switches the socket to non-blocking and waits in
 * WaitConnected against a MonotonicMillis deadline, with optional cancel polling. It then restores
 * blocking mode. Sends keep going after short writes until every byte is out; otherwise they fail
 * as a whole, and SendAllOnFdBy also bounds that loop by an absolute deadline.
 */
#include "platform/net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/monotonic_clock.h"
#include "platform/sys/trace.h"

namespace tolvane::net {
namespace {

bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Only O_NONBLOCK changes; every other status flag is written back as it was read.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) == 0;
}

bool SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 µs.
  tv.tv_usec = (ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

constexpr int kCancelCheckMs = 50;

// Linux reports a refused non-blocking connect as writable: only SO_ERROR tells.
bool WaitConnected(int fd, int timeout_ms, const std::function<bool()>& cancelled) {
  pollfd p{fd, POLLOUT, 0};
  // A negative timeout counts as 0, which puts the deadline at now, so the loop fails at its first
  // check.
  const uint64_t deadline = MonotonicMillis() + static_cast<uint64_t>(std::max(0, timeout_ms));
  int n = 0;
  for (;;) {
    if (cancelled && cancelled()) return false;
    const uint64_t now = MonotonicMillis();
    if (now >= deadline) return false;
    int slice = static_cast<int>(deadline - now);
    // With a cancel check, each poll lasts at most 50 ms, so a cancel is noticed within that time:
    // a 1000 ms wait takes up to 20 polls.
    if (cancelled) slice = std::min(slice, kCancelCheckMs);
    n = poll(&p, 1, slice);
    // Any event ends the wait, an error or hang-up included; SO_ERROR below tells success from
    // failure.
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return false;
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  if (error != 0) Trace("tcp: connect failed: %s", std::strerror(error));
  return error == 0;
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // The self check keeps a self-move from closing the descriptor it is about to keep.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

bool TcpSocket::Connect(const sockaddr_in& address, int timeout_ms,
                        const std::function<bool()>& cancelled) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd_ < 0) return false;
  sockaddr_in to = address;
  to.sin_family = AF_INET;
  bool ok = SetBlocking(fd_, false);
  if (ok) {
    const int rc = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // errno is read only when connect did not return 0, because of the short-circuit. Any error
    // other than EINPROGRESS fails at once.
    ok = rc == 0 || (errno == EINPROGRESS && WaitConnected(fd_, timeout_ms, cancelled));
  }
  ok = ok && SetBlocking(fd_, true);
  // Any failed step closes the socket, so a failed Connect leaves it invalid.
  if (!ok) Close();
  return ok;
}

bool TcpSocket::SetSendTimeout(int ms) { return fd_ >= 0 && SetTimeout(fd_, SO_SNDTIMEO, ms); }
bool TcpSocket::SetReceiveTimeout(int ms) { return fd_ >= 0 && SetTimeout(fd_, SO_RCVTIMEO, ms); }

long TcpSocket::Receive(uint8_t* buffer, size_t size) { return ReceiveOnFd(fd_, buffer, size); }
long TcpSocket::SendAll(const uint8_t* data, size_t size) { return SendAllOnFd(fd_, data, size); }
void TcpSocket::Shutdown() { ShutdownFd(fd_); }

// A signal that lands while the thread waits is no failure of the link: wait again.
long ReceiveOnFd(int fd, uint8_t* buffer, size_t size) {
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<long>(n);
}

// A short count (a send time-out part way) is continued, and a failure reported, so the
// caller never believes a half-written packet was sent.
long SendAllOnFd(int fd, const uint8_t* data, size_t size) {
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Writing 0 bytes counts as a failure, so the loop cannot spin. With MSG_NOSIGNAL, a broken
    // connection gives EPIPE instead of SIGPIPE.
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

// Each wait is cut to what is left before the deadline, so progress on every write
// cannot stretch the whole past it.
long SendAllOnFdBy(int fd, const uint8_t* data, size_t size, uint64_t deadline_ms) {
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    // MSG_DONTWAIT makes each send return at once, whatever the socket's blocking mode, so only
    // the poll below waits, and never past the deadline.
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    const uint64_t now = MonotonicMillis();
    if (now >= deadline_ms) {
      Trace("tcp: send deadline passed with %zu of %zu bytes written", done, size);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    // A poll that times out ends harmlessly: the loop retries the send and then meets the deadline
    // check.
    if (poll(&p, 1, static_cast<int>(deadline_ms - now)) < 0 && errno != EINTR) return -1;
  }
  return static_cast<long>(size);
}

void ShutdownFd(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void TcpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int TcpSocket::Release() {
  const int fd = fd_;
  // After Release the object owns nothing, so its destructor no longer closes the descriptor.
  fd_ = -1;
  return fd;
}

void FormatIPv4(const in_addr& address, char* out, size_t size) {
  if (size == 0) return;
  // When formatting fails, out becomes an empty string; a size of 0 writes nothing at all.
  if (inet_ntop(AF_INET, &address, out, static_cast<socklen_t>(size)) == nullptr) out[0] = '\0';
}

bool MakeAddress(const char* dotted, uint16_t port, sockaddr_in* out) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // On failure *out is left as it was.
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &a.sin_addr) != 1) return false;
  *out = a;
  return true;
}

}  // namespace tolvane::net

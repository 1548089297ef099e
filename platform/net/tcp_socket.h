#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane::net {

// One TCP socket (owned descriptor) with the operations the panel link needs.
// Sends never raise SIGPIPE; a send writes every byte or fails, so a stream is never
// left in the middle of a packet that we still believe was sent.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  ~TcpSocket() { Close(); }
  TcpSocket(TcpSocket&& other) noexcept : fd_(other.Release()) {}
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Non-blocking connect, waits up to timeout_ms; a refused connect fails at once, and so
  // does one that `cancelled` (asked a few times a second) calls off. On success the
  // socket is blocking again.
  bool Connect(const sockaddr_in& address, int timeout_ms,
               const std::function<bool()>& cancelled = nullptr);
  bool SetSendTimeout(int ms);
  bool SetReceiveTimeout(int ms);
  // >0 bytes read, 0 when the peer closed, -1 on an error or time-out.
  long Receive(uint8_t* buffer, size_t size);
  // size on success; -1 on an error, a time-out or a closed peer.
  long SendAll(const uint8_t* data, size_t size);
  // Wakes a receive blocked on another thread; the descriptor stays open.
  void Shutdown();
  void Close();
  int Release();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The same operations on a descriptor owned elsewhere (the link's threads share one).
long SendAllOnFd(int fd, const uint8_t* data, size_t size);
// As SendAllOnFd, but fails once deadline_ms (MonotonicMillis) has passed before every
// byte was written, however the peer drains meanwhile.
long SendAllOnFdBy(int fd, const uint8_t* data, size_t size, uint64_t deadline_ms);
// Signals do not end a receive; -1 on an error or a time-out.
long ReceiveOnFd(int fd, uint8_t* buffer, size_t size);
void ShutdownFd(int fd);

// Formats an IPv4 address as dotted text into out (at least 16 bytes).
void FormatIPv4(const in_addr& address, char* out, size_t size);
// False when dotted is not an IPv4 address.
bool MakeAddress(const char* dotted, uint16_t port, sockaddr_in* out);

}  // namespace tolvane::net

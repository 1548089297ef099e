#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace tolvane::net {

// Largest payload of one IPv4 UDP datagram; larger sends fail with EMSGSIZE.
inline constexpr size_t kMaxUdpPayload = 65507;

// One UDP socket (owned descriptor): unbound for sending, or bound for receiving.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { Close(); }
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Open();
  // Opens and binds (port 0 picks a free port).
  bool Bind(const sockaddr_in& address);
  // One datagram: bytes sent or -1.
  long SendTo(const sockaddr_in& to, const uint8_t* data, size_t size);
  // One datagram within timeout_ms: its size, or -1 on a time-out or an error.
  long ReceiveFrom(uint8_t* buffer, size_t size, int timeout_ms, sockaddr_in* from);
  void Close();
  uint16_t LocalPort() const;
  // Asks for a receive queue of `bytes` (the system caps it at its maximum).
  bool SetReceiveBuffer(int bytes);
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tolvane::net

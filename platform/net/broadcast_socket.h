#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// A UDP socket bound to one local address and port with SO_BROADCAST on, so that a
// limited broadcast leaves through the interface that owns the address.
class BroadcastSocket {
 public:
  enum class Wait { kReadable, kTimeout, kError, kWoken };

  BroadcastSocket() = default;
  ~BroadcastSocket();
  BroadcastSocket(BroadcastSocket&& other) noexcept;
  BroadcastSocket& operator=(BroadcastSocket&& other) noexcept;
  BroadcastSocket(const BroadcastSocket&) = delete;
  BroadcastSocket& operator=(const BroadcastSocket&) = delete;

  // Port 0 takes any free port. With `share_port`, other sockets that share it may bind
  // the same port (each hears the broadcasts). False when it cannot be made or bound.
  bool Open(const std::string& local_address, uint16_t port, bool share_port = false);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint16_t LocalPort() const;

  bool SendTo(const sockaddr_in& to, const uint8_t* data, size_t size);
  // Waits for a datagram; a readable `wake_fd` (when >= 0) ends the wait with kWoken.
  Wait WaitReadable(int timeout_ms, int wake_fd = -1);
  // Bytes received (the datagram cut to `capacity`), or -1.
  int Receive(uint8_t* buffer, size_t capacity, sockaddr_in* from);

 private:
  int fd_ = -1;
};

// "a.b.c.d" and a port into a socket address; false when the text is no IPv4 address.
bool MakeIPv4Address(const std::string& text, uint16_t port, sockaddr_in& out);

}  // namespace tolvane

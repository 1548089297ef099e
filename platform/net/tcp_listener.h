#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/net/tcp_socket.h"

namespace tolvane::net {

// A listening TCP socket on one local address (test peers and the panel simulator).
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener() { Close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // port 0 picks a free port; backlog as for listen().
  bool Listen(const sockaddr_in& address, int backlog);
  // An accepted connection, or an invalid socket after timeout_ms (or on an error).
  TcpSocket Accept(int timeout_ms);
  void Close();
  uint16_t port() const { return port_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tolvane::net

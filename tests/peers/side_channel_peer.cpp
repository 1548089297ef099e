/*
 * Acts as the dongle side of a loopback TCP side channel. One background thread accepts
 * connections one at a time and reads each until it closes. It parses 12-byte little-endian
 * headers (magic, command, length, sum) followed by the payload, and stores every message as
 * received. conn_fd_, accepted_ and messages_ are shared under mutex_, and cv_ wakes the waiting
 * methods. The destructor sets stop_, which both loops notice within their 100 ms poll.
 */
#include "tests/peers/side_channel_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "link/byte_order.h"

namespace tolvane::test {

SideChannelPeer::SideChannelPeer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  // The socket was bound to port 0, so getsockname reads back the port the system chose.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

SideChannelPeer::~SideChannelPeer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

// While one connection is being read, later ones wait in the listen backlog. conn_fd_ is reset
// under the mutex before close, so SendRaw never writes to a closed descriptor.
void SideChannelPeer::Run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conn_fd_ = fd;
      ++accepted_;
    }
    cv_.notify_all();
    ReadFrom(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conn_fd_ = -1;
    }
    close(fd);
    cv_.notify_all();
  }
}

// Reads framed messages until either side closes.
void SideChannelPeer::ReadFrom(int fd) {
  std::vector<uint8_t> pending;
  uint8_t buf[65536];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    pending.insert(pending.end(), buf, buf + n);
    // Magic and sum are stored as received and never checked. For example, a length of 5 needs 17
    // buffered bytes before the message is taken.
    while (pending.size() >= 12) {
      Message m;
      m.magic = wire::ReadLe16(&pending[0]);
      m.command = wire::ReadLe16(&pending[2]);
      m.length = wire::ReadLe32(&pending[4]);
      m.sum = wire::ReadLe32(&pending[8]);
      if (pending.size() < 12 + static_cast<size_t>(m.length)) break;
      m.payload.assign(pending.begin() + 12, pending.begin() + 12 + m.length);
      pending.erase(pending.begin(), pending.begin() + 12 + m.length);
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(std::move(m));
      cv_.notify_all();
    }
  }
}

int SideChannelPeer::Accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

bool SideChannelPeer::WaitForAccepted(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

bool SideChannelPeer::WaitForClosedByPc(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return conn_fd_ < 0; });
}

bool SideChannelPeer::WaitForMessages(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

std::vector<SideChannelPeer::Message> SideChannelPeer::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

// The mutex is held for the whole send loop, so a concurrent close cannot swap the descriptor
// mid-send. MSG_NOSIGNAL makes a closed connection return an error instead of raising SIGPIPE.
bool SideChannelPeer::SendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (conn_fd_ < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(conn_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool SideChannelPeer::Send(uint16_t command, const std::vector<uint8_t>& payload,
                           uint16_t magic) {
  std::vector<uint8_t> bytes(12);
  // The 32-bit sum of the payload bytes, wrapping on overflow. For example, {1, 2, 255} gives 258.
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  wire::WriteLe16(&bytes[0], magic);
  wire::WriteLe16(&bytes[2], command);
  wire::WriteLe32(&bytes[4], static_cast<uint32_t>(payload.size()));
  wire::WriteLe32(&bytes[8], sum);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return SendRaw(bytes);
}

void SideChannelPeer::CloseConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  // shutdown, not close: ReadFrom's recv then returns 0, and Run closes the descriptor and clears
  // conn_fd_.
  if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
}

}  // namespace tolvane::test

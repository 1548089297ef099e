#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys/settings.h"

namespace tolvane::test {

// The dongle's end of the TCP side channel on 127.0.0.1 (ephemeral port): accepts one
// connection at a time, records the framed messages the PC sends and sends messages
// (well-formed or not) back.
class SideChannelPeer {
 public:
  struct Message {
    uint16_t magic = 0;
    uint16_t command = 0;
    uint32_t length = 0;
    uint32_t sum = 0;
    std::vector<uint8_t> payload;
  };

  SideChannelPeer();
  ~SideChannelPeer();
  SideChannelPeer(const SideChannelPeer&) = delete;
  SideChannelPeer& operator=(const SideChannelPeer&) = delete;

  Endpoint endpoint() const { return {"127.0.0.1", port_}; }
  int Accepted() const;
  // Waits until `n` connections were accepted in all.
  bool WaitForAccepted(int n, std::chrono::milliseconds timeout);
  // Waits until the PC closed the current connection (or there is none).
  bool WaitForClosedByPc(std::chrono::milliseconds timeout);
  bool WaitForMessages(size_t n, std::chrono::milliseconds timeout);
  std::vector<Message> Messages() const;

  // Sends a framed message on the current connection.
  bool Send(uint16_t command, const std::vector<uint8_t>& payload, uint16_t magic = 0x2100);
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Closes the current connection from this side.
  void CloseConnection();

 private:
  void Run();
  void ReadFrom(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int conn_fd_ = -1;
  int accepted_ = 0;
  std::vector<Message> messages_;
};

}  // namespace tolvane::test

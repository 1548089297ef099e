#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys/settings.h"

namespace tolvane {

// The dongle's TCP endpoint on its USB network side. Video goes out here first; the
// dongle may send any command back. One thread connects, reads and reconnects; the
// PC is the client. Every message, both ways, has a 12-byte head (dongle_records.h).
//
// The peer is only as trusted as the dongle: the thread dials only while `link_open`
// says the HID link is open, received messages are handed on only while it still is,
// and a head without the magic or with a length over kDongleMessageCapacity (or 0)
// drops the connection.
class DongleSideChannel {
 public:
  using Dispatch = std::function<void(int command, const uint8_t* payload, int length)>;
  struct Options {
    Endpoint target;
    int retryMs = 1000;
    // One deadline for all the writes of a message: senders hold the link lock.
    int sendTimeoutMs = 2000;
    std::function<bool()> linkOpen;  // nullptr: always
  };

  DongleSideChannel(Options options, Dispatch dispatch);
  ~DongleSideChannel();
  DongleSideChannel(const DongleSideChannel&) = delete;
  DongleSideChannel& operator=(const DongleSideChannel&) = delete;

  void Start();
  // Ends the thread and closes the socket; safe to call twice. Called from a handler
  // (the channel's own thread) it only asks the thread to end: another thread must
  // call Stop again, or destroy the channel, to join it.
  void Stop();
  bool OnOwnThread() const;

  bool Connected() const;
  // Sends the whole message or nothing usable: on a short send or an error the
  // connection is shut down (the thread then reconnects) and the result is false.
  bool SendMessage(uint16_t command, const uint8_t* payload, uint32_t length);

 private:
  void Run();
  int Connect();
  void ReadLoop(int fd);
  bool ReceiveExact(int fd, uint8_t* out, size_t size);
  bool SendAll(int fd, const uint8_t* head, const uint8_t* payload, size_t length,
               uint64_t deadline_ms);
  bool Sleep(int ms);

  Options options_;
  Dispatch dispatch_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;

  // The side-channel lock: the socket as senders see it.
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool connected_ = false;
  // Only the thread touches the receive buffer, so handlers never see it change.
  std::vector<uint8_t> receive_buffer_;
};

}  // namespace tolvane

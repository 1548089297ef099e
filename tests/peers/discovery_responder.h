#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/broadcast_socket.h"

namespace tolvane::test {

// A panel's side of LAN discovery: listens for probes on a UDP port and answers each
// with its name, 17-byte field and casting code, from that port, to the probe's source.
class DiscoveryResponder {
 public:
  struct Identity {
    std::string name = "Panel";
    std::optional<std::array<uint8_t, 17>> raw;  // nullopt: the reply has no raw field
    std::string code;                            // UTF-8, sent with its length byte
  };

  // The reply datagram for `identity`.
  static std::vector<uint8_t> BuildReply(const Identity& identity);

  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds `address`:`port` (0.0.0.0 to hear broadcasts) in the calling thread's network
  // namespace and starts answering. False when the port cannot be bound.
  // Port 0 takes a free port (see LocalPort); `share_port` lets several responders
  // listen on one port. With `reply_from` (a local address) the replies leave from that
  // address and the port, as from a second panel on the same host.
  bool Start(const std::string& address, uint16_t port, Identity identity,
             bool share_port = false, const std::string& reply_from = "");
  uint16_t LocalPort() const { return socket_.LocalPort(); }
  void Stop();
  // While false, probes are counted but not answered (the panel went quiet).
  void SetAnswering(bool answering) { answering_ = answering; }
  void SetIdentity(Identity identity);
  int ProbesSeen() const { return probes_.load(); }

 private:
  void Run();

  BroadcastSocket socket_;
  BroadcastSocket reply_socket_;  // open only with a reply address
  std::mutex lock_;
  Identity identity_;
  std::atomic<bool> running_{false};
  std::atomic<bool> answering_{true};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

}  // namespace tolvane::test

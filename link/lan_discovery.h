#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/discovered_device.h"
#include "link/local_prefix_list.h"
#include "platform/net/broadcast_socket.h"
#include "platform/net/interface_watch.h"

namespace tolvane {

// Called on the discovery thread: once per accepted reply (the record lives only for the
// call), and with nullptr after each quiet period and on each cycle without sockets, so
// that the registry can age its entries.
using DiscoveryCallback = std::function<void(const DiscoveredDevice*)>;

struct DiscoveryConfig {
  using AddressSource = std::function<bool(std::vector<std::string>&)>;
  // The local IPv4 addresses to probe from; false when they cannot be listed, which
  // turns to `fallbackAddresses` (whose addresses add no prefix).
  AddressSource localAddresses;
  AddressSource fallbackAddresses;
  std::string broadcast;  // where the probe goes
  uint16_t port = 0;      // the probe's destination port
  uint16_t bindPort = 0;  // each socket's local port (the same as `port` by default)
  std::function<uint64_t()> clock;
  int quietMs = 500;  // a socket is left after this long without a reply
  // A cycle without sockets waits this long, or until the kernel announces a change of
  // interfaces or addresses: an offline machine does not spin, and a network that
  // comes up is probed at once. The ceiling keeps the registry ageing meanwhile.
  int idleWaitMs = 1000;
};

// getifaddrs with the host-name fallback, the settings' broadcast address and port.
DiscoveryConfig DefaultDiscoveryConfig();

// One cycle's sockets: one per local address, all probing the same destination.
struct DiscoverySocketSet {
  std::vector<BroadcastSocket> sockets;
  sockaddr_in destination{};
};

// The discovery thread: cycles back to back, each opening a socket on every local
// address, broadcasting the probe from each and collecting replies until the socket has
// been quiet for `quietMs`. Stop() ends it at once and joins it.
class LanDiscovery {
 public:
  explicit LanDiscovery(DiscoveryConfig config = DefaultDiscoveryConfig(),
                        LocalPrefixList& prefixes = LocalPrefixList::Instance());
  ~LanDiscovery();
  LanDiscovery(const LanDiscovery&) = delete;
  LanDiscovery& operator=(const LanDiscovery&) = delete;

  // Starts the thread unless it runs already (then false).
  bool Start(DiscoveryCallback callback);
  void Stop();
  bool Running() const { return running_.load(); }

  // The parts of one cycle, run by the thread.
  DiscoverySocketSet CreateDiscoverySockets();
  void ProbeAndCollect(DiscoverySocketSet& set, const DiscoveryCallback& callback);

 private:
  void DiscoveryThread(DiscoveryCallback callback);
  // Collects replies on one socket; false when Stop() interrupted it.
  bool CollectReplies(BroadcastSocket& socket, const DiscoveryCallback& callback);
  void AddSocket(DiscoverySocketSet& set, const std::string& address);

  DiscoveryConfig config_;
  LocalPrefixList& prefixes_;
  std::atomic<bool> running_{false};
  int wakeFd_ = -1;  // an eventfd that cuts a wait short on Stop()
  InterfaceWatch interfaces_;  // opened before the first cycle lists the addresses
  std::thread thread_;
};

}  // namespace tolvane

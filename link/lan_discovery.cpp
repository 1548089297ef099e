#include "link/lan_discovery.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "link/discovery_reply.h"
#include "platform/net/net_interfaces.h"
#include "platform/sys/monotonic_clock.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {

DiscoveryConfig DefaultDiscoveryConfig() {
  DiscoveryConfig config;
  config.localAddresses = &ListLocalIPv4;
  config.fallbackAddresses = &ResolveHostIPv4;
  config.broadcast = settings::DiscoveryBroadcast();
  config.port = settings::DiscoveryPort();
  config.bindPort = config.port;
  config.clock = &MonotonicMillis;
  return config;
}

LanDiscovery::LanDiscovery(DiscoveryConfig config, LocalPrefixList& prefixes)
    : config_(std::move(config)), prefixes_(prefixes) {
  if (!config_.clock) config_.clock = &MonotonicMillis;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LanDiscovery::~LanDiscovery() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool LanDiscovery::Start(DiscoveryCallback callback) {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return false;
  if (thread_.joinable()) thread_.join();  // a thread that ended on its own
  uint64_t drain = 0;
  if (wakeFd_ >= 0) (void)!read(wakeFd_, &drain, sizeof drain);
  if (StartThread(thread_, [this, callback = std::move(callback)] { DiscoveryThread(callback); },
                  "discovery")) {
    return true;
  }
  running_ = false;
  return false;
}

void LanDiscovery::Stop() {
  running_ = false;
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void LanDiscovery::DiscoveryThread(DiscoveryCallback callback) {
  Trace("discovery: started");
  while (running_.load()) {
    DiscoverySocketSet set = CreateDiscoverySockets();
    ProbeAndCollect(set, callback);
  }
  Trace("discovery: stopped");
}

void LanDiscovery::AddSocket(DiscoverySocketSet& set, const std::string& address) {
  BroadcastSocket socket;
  if (!socket.Open(address, config_.bindPort)) {
    Trace("discovery: cannot bind %s:%u", address.c_str(), config_.bindPort);
    return;
  }
  set.sockets.push_back(std::move(socket));
}

DiscoverySocketSet LanDiscovery::CreateDiscoverySockets() {
  DiscoverySocketSet set;
  std::vector<std::string> addresses;
  if (config_.localAddresses && config_.localAddresses(addresses)) {
    for (const auto& address : addresses) {
      if (address == "0.0.0.0") continue;
      AddSocket(set, address);
      prefixes_.AddFromAddress(address);
    }
  } else if (config_.fallbackAddresses && config_.fallbackAddresses(addresses)) {
    for (const auto& address : addresses) AddSocket(set, address);
  }
  if (!MakeIPv4Address(config_.broadcast, config_.port, set.destination)) {
    Trace("discovery: bad broadcast address");
    set.sockets.clear();
  }
  return set;
}

void LanDiscovery::ProbeAndCollect(DiscoverySocketSet& set, const DiscoveryCallback& callback) {
  if (set.sockets.empty()) {
    if (callback) callback(nullptr);
    if (interfaces_.WaitForChange(config_.idleWaitMs, wakeFd_) ==
        InterfaceWatch::Wait::kChanged) {
      Trace("discovery: interfaces changed");
    }
    return;
  }
  for (auto& socket : set.sockets) {
    if (!socket.SendTo(set.destination, kDiscoveryProbe.data(), kDiscoveryProbe.size())) {
      Trace("discovery: probe not sent");
    }
    if (!CollectReplies(socket, callback)) return;
  }
}

bool LanDiscovery::CollectReplies(BroadcastSocket& socket, const DiscoveryCallback& callback) {
  for (;;) {
    switch (socket.WaitReadable(config_.quietMs, wakeFd_)) {
      case BroadcastSocket::Wait::kWoken:
        return false;
      case BroadcastSocket::Wait::kError:
        return true;
      case BroadcastSocket::Wait::kTimeout:
        if (callback) callback(nullptr);
        return true;
      case BroadcastSocket::Wait::kReadable:
        break;
    }
    uint8_t buffer[kDiscoveryDatagramMax] = {};
    sockaddr_in from{};
    const int got = socket.Receive(buffer, sizeof buffer, &from);
    if (got <= 0) return true;
    DiscoveredDevice device;
    if (!ParseDiscoveryReply(buffer, static_cast<size_t>(got), from, config_.clock(), device)) {
      continue;  // not a reply (our own probe, for one): keep waiting
    }
    if (callback) callback(&device);
  }
}

}  // namespace tolvane

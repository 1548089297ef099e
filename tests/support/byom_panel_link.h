#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/byom/byom_bridges.h"
#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"

namespace tolvane::test {

// The PC's BYOM side on a real panel link: the scripted panel on loopback, a TcpClient whose
// receive thread hands BYOM messages to the bridges (as the dispatcher does), and the
// bridges sending through the client.
class ByomPanelLink {
 public:
  // Fills send and panelConnected of `hooks` and connects; check ok() afterwards.
  explicit ByomPanelLink(ByomHooks hooks) {
    using namespace std::chrono_literals;
    if (!peer_.Listen()) return;
    TcpClient::Options options;
    options.receive_timeout_ms = 100;
    options.max_failed_receives = 100;
    options.heartbeat_period_ms = 100;
    client_ = std::make_unique<TcpClient>(
        [this](TcpClient& c, const LinkMessage& m) { OnMessage(c, m); }, options);
    hooks.send = [this](uint16_t type, const uint8_t* data, size_t len) {
      return client_->Send(type, data, static_cast<int32_t>(len));
    };
    hooks.panelConnected = [this] { return connected_.load(); };
    bridges_ = std::make_unique<ByomBridges>(std::move(hooks));
    if (!client_->Connect(peer_.address()) || !peer_.Accept(5s)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    ok_ = changed_.wait_for(lock, 5s, [this] { return connected_.load(); });
  }

  ~ByomPanelLink() {
    if (client_) client_->Close(true);  // no more deliveries
    bridges_.reset();
    client_.reset();
    peer_.Stop();
  }

  bool ok() const { return ok_; }
  PanelPeer& peer() { return peer_; }
  ByomBridges& bridges() { return *bridges_; }

  // Returns once every message the peer sent before was handled by the bridges.
  bool Sync() {
    using namespace std::chrono_literals;
    const uint64_t target = ++syncSent_;
    uint8_t marker[8];
    for (int i = 0; i < 8; ++i) marker[i] = static_cast<uint8_t>(target >> (8 * i));
    if (!peer_.Send(MSG_RECEIVER_VERSION, std::vector<uint8_t>(marker, marker + 8))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return syncSeen_ >= target; });
  }

 private:
  void OnMessage(TcpClient& client, const LinkMessage& m) {
    if (m.event) {
      if (m.type == MSG_CONNECTED) connected_ = true;
      if (m.type == MSG_DISCONNECTED) {
        connected_ = false;
        bridges_->OnDisconnected();
        client.Close(false);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
      return;
    }
    if (m.type == MSG_RECEIVER_VERSION) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++syncSeen_;
      changed_.notify_all();
      return;
    }
    bridges_->HandleMessage(m.type, m.data, m.length > 0 ? static_cast<size_t>(m.length) : 0);
  }

  PanelPeer peer_;
  std::unique_ptr<TcpClient> client_;
  std::unique_ptr<ByomBridges> bridges_;
  std::atomic<bool> connected_{false};
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t syncSent_ = 0;
  uint64_t syncSeen_ = 0;
};

}  // namespace tolvane::test

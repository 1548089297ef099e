/*
 * Answers discovery probes on a background thread. Start opens the listening socket and,
 * optionally, a reply socket, stores the identity and launches Run. Run polls, keeps only exact
 * probe datagrams, counts them and sends a reply built under the identity lock. Stop joins the
 * thread before closing the sockets, so Run never touches a closed socket; the destructor relies
 * on this.
 */
#include "tests/peers/discovery_responder.h"

#include <algorithm>

#include "link/discovery_reply.h"

namespace tolvane::test {
namespace {
// Bounds how long Stop waits for Run to notice running_ turned false.
constexpr int kPollMs = 50;
}

// For name "Panel", no raw field and code "AB", the reply is 3 header bytes, 5 name bytes, '&',
// '&', one length byte 2 and "AB": 13 bytes.
std::vector<uint8_t> DiscoveryResponder::BuildReply(const Identity& identity) {
  std::vector<uint8_t> reply = {0x24, 0x11, 0x00};
  reply.insert(reply.end(), identity.name.begin(), identity.name.end());
  reply.push_back('&');
  if (identity.raw) reply.insert(reply.end(), identity.raw->begin(), identity.raw->end());
  reply.push_back('&');
  reply.push_back(static_cast<uint8_t>(identity.code.size()));
  reply.insert(reply.end(), identity.code.begin(), identity.code.end());
  return reply;
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Start(const std::string& address, uint16_t port, Identity identity,
                               bool share_port, const std::string& reply_from) {
  // Stopping first lets Start be called again; the old thread is joined and its sockets closed.
  Stop();
  if (!socket_.Open(address, port, share_port)) return false;
  // The reply socket binds the listener's actual port, so port 0 works too, with sharing on. If it
  // fails, the listener is closed and Start reports failure.
  if (!reply_from.empty() && !reply_socket_.Open(reply_from, socket_.LocalPort(), true)) {
    socket_.Close();
    return false;
  }
  SetIdentity(std::move(identity));
  running_ = true;
  thread_ = std::thread(&DiscoveryResponder::Run, this);
  return true;
}

void DiscoveryResponder::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  socket_.Close();
  reply_socket_.Close();
}

void DiscoveryResponder::SetIdentity(Identity identity) {
  std::lock_guard<std::mutex> hold(lock_);
  identity_ = std::move(identity);
}

void DiscoveryResponder::Run() {
  while (running_) {
    if (socket_.WaitReadable(kPollMs) != BroadcastSocket::Wait::kReadable) continue;
    uint8_t buffer[kDiscoveryDatagramMax];
    sockaddr_in from{};
    const int got = socket_.Receive(buffer, sizeof buffer, &from);
    // Only datagrams with exactly the probe's length and bytes count as probes; anything else is
    // ignored.
    if (got != static_cast<int>(kDiscoveryProbe.size()) ||
        !std::equal(kDiscoveryProbe.begin(), kDiscoveryProbe.end(), buffer)) {
      continue;
    }
    ++probes_;
    // Probes are counted before this check, so ProbesSeen also rises while answering is off.
    if (!answering_) continue;
    std::vector<uint8_t> reply;
    {
      std::lock_guard<std::mutex> hold(lock_);
      reply = BuildReply(identity_);
    }
    (reply_socket_.IsOpen() ? reply_socket_ : socket_).SendTo(from, reply.data(), reply.size());
  }
}

}  // namespace tolvane::test

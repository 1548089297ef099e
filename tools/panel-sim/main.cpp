// panel-sim: a stand-alone simulated panel on 127.0.0.1 for demos and manual runs.
//
//   panel-sim PORT        then point the PC at it, e.g. TOLVANE_PANEL_PORT=PORT
//
// Logs every message the PC sends (TCP and the UDP side channel), answers heartbeats
// so the link stays up, and answers a video format with capture settings so a cast can
// start. Ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/settings.h"
#include "tests/peers/panel_peer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Log(const tolvane::test::PeerMessage& m) {
  std::printf("%s type 0x%04x seq %u link %u fragments %u bytes %zu\n", m.udp ? "udp" : "tcp",
              m.type, m.sequence, m.link_id, m.fragment_count, m.payload.size());
  std::fflush(stdout);
}

// Capture settings (LE i32): reserved, width, height, preset, rate.
std::vector<uint8_t> CaptureSettings() {
  std::vector<uint8_t> out;
  for (uint32_t v : {0u, 1920u, 1080u, 5u, 0u}) tolvane::wire::AppendLe32(out, v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const auto port = argc == 2 ? tolvane::ParsePort(argv[1]) : std::nullopt;
  if (!port) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  tolvane::test::PanelPeer peer;
  if (!peer.Listen(*port)) {
    std::fprintf(stderr, "panel-sim: cannot listen on 127.0.0.1:%u\n", *port);
    return 1;
  }
  peer.SetLogger(Log);
  peer.ReplyTo(tolvane::MSG_HEARTBEAT,
               {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT, {tolvane::MSG_CAPTURE_SETTINGS, CaptureSettings()});
  std::printf("panel-sim listening on 127.0.0.1:%u (udp %u)\n", peer.port(), peer.udp_port());
  std::fflush(stdout);
  while (g_stop == 0) {
    if (!peer.Accept(500ms)) continue;
    std::printf("connected\n");
    std::fflush(stdout);
    while (g_stop == 0 && !peer.WaitForPcClose(500ms)) {
    }
    std::printf("disconnected\n");
    std::fflush(stdout);
  }
  peer.Stop();
  return 0;
}

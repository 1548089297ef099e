// panel-sim: a stand-alone simulated panel for demos and manual runs on one machine.
//
//   panel-sim PORT [--host A.B.C.D] [--name NAME] [--code CODE] [--discovery-port N]
//                  [--png FILE] [--every SECONDS] [--preset P]
//
// Listens on HOST:PORT (127.0.0.1 by default, or an address inside a private network
// namespace), answers discovery probes on --discovery-port with its name and casting
// code, demands the code (MSG_SCREEN_CODE) from each PC that connects when --code is
// given, answers heartbeats so the link stays up and answers a video format with
// capture settings (--preset, 5 by default) so a cast can start. The cast is
// reassembled and decoded with openh264; every --every seconds (2) it prints the frame
// and byte counts and writes the latest picture to --png. Sound frames are counted (and
// those that open with an AAC ADTS header). Other messages are logged one per line. Ends
// on SIGINT or SIGTERM with a last line of totals:
//   received pictures N decoded N sound frames N aac N size WxH
// after writing the last picture to --png once more.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/settings.h"
#include "tests/peers/discovery_responder.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/peers/panel_peer.h"
#include "tools/panel-sim/png_file.h"

namespace {

using tolvane::test::PeerMessage;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Config {
  uint16_t port = 0;
  std::string host = "127.0.0.1";
  std::string name = "panel-sim";
  std::string code;
  uint16_t discovery_port = 0;
  std::string png;
  int every_s = 2;
  uint32_t preset = 5;
};

bool ParseArgs(int argc, char** argv, Config* c) {
  if (argc < 2) return false;
  const auto port = tolvane::ParsePort(argv[1]);
  if (!port) return false;
  c->port = *port;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--host" && tolvane::IsDottedIPv4(value)) {
      c->host = value;
    } else if (key == "--name") {
      c->name = value;
    } else if (key == "--code" && value.size() <= 6) {
      c->code = value;
    } else if (key == "--discovery-port" && tolvane::ParsePort(value)) {
      c->discovery_port = *tolvane::ParsePort(value);
    } else if (key == "--png") {
      c->png = value;
    } else if (key == "--every" && std::atoi(value.c_str()) > 0) {
      c->every_s = std::atoi(value.c_str());
    } else if (key == "--preset" && value.size() == 1 && value[0] >= '0' && value[0] <= '5') {
      c->preset = static_cast<uint32_t>(value[0] - '0');
    } else {
      return false;
    }
  }
  return true;
}

// Capture settings (LE i32): reserved, width, height, preset, rate.
std::vector<uint8_t> CaptureSettings(uint32_t preset) {
  std::vector<uint8_t> out;
  for (uint32_t v : {0u, 1920u, 1080u, preset, 0u}) tolvane::wire::AppendLe32(out, v);
  return out;
}

// What the cast brought so far; fed on the peer's reader threads.
class CastView {
 public:
  void OnMessage(const PeerMessage& m) {
    if (m.type == tolvane::MSG_AUDIO_FRAME) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++sound_frames_;
      if (IsAdtsFrame(m.payload)) ++aac_frames_;
      return;
    }
    if (m.type != tolvane::MSG_VIDEO_FRAME) {
      std::printf("%s type 0x%04x seq %u link %u fragments %u bytes %zu\n",
                  m.udp ? "udp" : "tcp", m.type, m.sequence, m.link_id, m.fragment_count,
                  m.payload.size());
      std::fflush(stdout);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    bytes_ += m.payload.size();
    if (decoder_.Decode(m.payload.data(), m.payload.size())) {
      ++decoded_;
      picture_ = decoder_.picture();
      width_ = decoder_.width();
      height_ = decoder_.height();
      fresh_picture_ = true;
    }
  }

  void Report(const std::string& png) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("frames %llu decoded %llu bytes %llu size %dx%d sound frames %llu\n",
                static_cast<unsigned long long>(frames_),
                static_cast<unsigned long long>(decoded_),
                static_cast<unsigned long long>(bytes_), width_, height_,
                static_cast<unsigned long long>(sound_frames_));
    if (fresh_picture_) WritePicture(png);
    std::fflush(stdout);
  }

  // The totals, and the last picture written once more (it may be older than the last
  // periodic write when the cast stopped since).
  void Final(const std::string& png) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!picture_.empty()) WritePicture(png);
    std::printf("received pictures %llu decoded %llu sound frames %llu aac %llu size %dx%d\n",
                static_cast<unsigned long long>(frames_),
                static_cast<unsigned long long>(decoded_),
                static_cast<unsigned long long>(sound_frames_),
                static_cast<unsigned long long>(aac_frames_), width_, height_);
    std::fflush(stdout);
  }

 private:
  // An ADTS header: 12 sync bits, then layer 0.
  static bool IsAdtsFrame(const std::vector<uint8_t>& p) {
    return p.size() >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
  }

  void WritePicture(const std::string& png) {
    fresh_picture_ = false;
    if (png.empty()) return;
    if (panel_sim::WriteI420AsPng(png, picture_, width_, height_)) {
      std::printf("picture written to %s\n", png.c_str());
    } else {
      std::printf("cannot write %s\n", png.c_str());
    }
  }

  std::mutex mutex_;
  tolvane::test::H264TestDecoder decoder_;
  unsigned long long frames_ = 0;
  unsigned long long decoded_ = 0;
  unsigned long long bytes_ = 0;
  unsigned long long sound_frames_ = 0;
  unsigned long long aac_frames_ = 0;
  std::vector<uint8_t> picture_;
  bool fresh_picture_ = false;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  Config config;
  if (!ParseArgs(argc, argv, &config)) {
    std::fprintf(stderr,
                 "usage: %s PORT [--host A.B.C.D] [--name NAME] [--code CODE] "
                 "[--discovery-port N] [--png FILE] [--every SECONDS] [--preset 0-5]\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  tolvane::test::PanelPeer peer;
  if (!peer.Listen(config.port, 8, config.host)) {
    std::fprintf(stderr, "panel-sim: cannot listen on %s:%u\n", config.host.c_str(), config.port);
    return 1;
  }
  tolvane::test::DiscoveryResponder discovery;
  if (config.discovery_port != 0) {
    tolvane::test::DiscoveryResponder::Identity identity;
    identity.name = config.name;
    identity.code = config.code;
    if (!discovery.Start(config.host, config.discovery_port, identity)) {
      std::fprintf(stderr, "panel-sim: cannot answer discovery on port %u\n",
                   config.discovery_port);
      return 1;
    }
  }
  CastView view;
  peer.KeepRecords(false);  // the decoder keeps what matters; memory stays flat
  peer.SetLogger([&view](const PeerMessage& m) { view.OnMessage(m); });
  peer.ReplyTo(tolvane::MSG_HEARTBEAT,
               {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
  peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT,
               {tolvane::MSG_CAPTURE_SETTINGS, CaptureSettings(config.preset)});
  std::printf("panel-sim listening on %s:%u (udp %u)\n", config.host.c_str(), peer.port(),
              peer.udp_port());
  if (!config.code.empty()) std::printf("casting code: %s\n", config.code.c_str());
  std::fflush(stdout);
  const auto period = std::chrono::seconds(config.every_s);
  auto next_report = std::chrono::steady_clock::now() + period;
  auto tick = [&] {
    if (std::chrono::steady_clock::now() < next_report) return;
    next_report += period;
    view.Report(config.png);
  };
  while (g_stop == 0) {
    tick();
    if (!peer.Accept(500ms)) continue;
    std::printf("connected\n");
    std::fflush(stdout);
    if (!config.code.empty()) {
      peer.Send(tolvane::MSG_SCREEN_CODE,
                std::vector<uint8_t>(config.code.begin(), config.code.end()));
    }
    while (g_stop == 0 && !peer.WaitForPcClose(500ms)) tick();
    std::printf("disconnected\n");
    std::fflush(stdout);
  }
  discovery.Stop();
  peer.Stop();
  view.Final(config.png);
  return 0;
}

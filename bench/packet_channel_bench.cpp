// Framing and sending video messages. Opens loopback sockets: run it inside a private
// network namespace (unshare --net), like the tests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "link/msg_types.h"
#include "link/packet_channel.h"
#include "link/tcp_client.h"
#include "platform/net/tcp_listener.h"
#include "platform/sys/thread_start.h"

namespace {

using namespace tolvane;

class CountingSink : public PacketSink {
 public:
  long Write(const uint8_t*, size_t size) override {
    bytes += size;
    return static_cast<long>(size);
  }
  bool IsStream() const override { return true; }
  size_t bytes = 0;
};

// Framing alone: one access unit into 16,384-byte fragments, history kept.
void BM_FrameAccessUnit(benchmark::State& state) {
  const std::vector<uint8_t> unit(static_cast<size_t>(state.range(0)), 0x5A);
  PacketChannel channel;
  CountingSink sink;
  for (auto _ : state) {
    const uint8_t* p = channel.BuildPacket(MSG_VIDEO_FRAME, unit.data(),
                                           static_cast<int32_t>(unit.size()), 16384);
    benchmark::DoNotOptimize(channel.SendPacket(0, sink, 16384, p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameAccessUnit)->Arg(60 * 1024)->Arg(200 * 1024)->Arg(1 << 20);

// Framing and sending 1 MB video messages over loopback TCP to a reader that drains.
void BM_SendVideoOverLoopback(benchmark::State& state) {
  net::TcpListener listener;
  sockaddr_in a{};
  if (!net::MakeAddress("127.0.0.1", 0, &a) || !listener.Listen(a, 1)) {
    state.SkipWithError("no loopback listener (run inside unshare --net with lo up)");
    return;
  }
  TcpClient::Options options;
  options.heartbeat_period_ms = 60000;
  TcpClient client([](TcpClient&, const LinkMessage&) {}, options);
  net::MakeAddress("127.0.0.1", listener.port(), &a);
  if (!client.Connect(a)) {
    state.SkipWithError("connect failed");
    return;
  }
  net::TcpSocket panel = listener.Accept(5000);
  std::thread drain;
  if (!StartThread(drain, [&] {
        std::vector<uint8_t> sink(1 << 20);
        while (panel.Receive(sink.data(), sink.size()) > 0) {
        }
      }, "bench drain")) {
    state.SkipWithError("no thread");
    return;
  }
  const std::vector<uint8_t> frame(1 << 20, 0x5A);
  for (auto _ : state) {
    if (client.Send(MSG_VIDEO_FRAME, frame.data(), static_cast<int32_t>(frame.size())) < 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
  client.Close(true);
  drain.join();
}
BENCHMARK(BM_SendVideoOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

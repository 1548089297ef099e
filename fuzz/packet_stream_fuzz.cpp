// The panel connection's receive side: the TCP stream cut into packets behind their
// 24-byte headers, link-level records (heartbeat reply, UDP set-up, resend requests)
// and video/audio fragments gathered in the owner's buffers.
//
// Input: 4 bytes of set-up, then the stream as the panel sent it. Set-up byte 0 picks
// the video buffer size, byte 1 the audio buffer size (0: none), bytes 2-3 seed the
// sizes of the pieces the stream is read in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/tcp_client.h"

namespace tolvane {

struct TcpClientStreamFuzz {
  static void Run(const uint8_t* data, size_t size) {
    if (size < 4) return;
    TcpClient client([](TcpClient&, const LinkMessage& m) {
      if (m.data != nullptr && m.length > 0) fuzz::Touch(m.data, static_cast<size_t>(m.length));
    });
    // Small buffers reach the "message exceeds its buffer" path as well. The blocks are
    // made once; clearing them for every input would cost most of the run.
    static uint8_t* const video = new uint8_t[255 * 1024];
    static uint8_t* const audio = new uint8_t[255 * 64];
    static uint8_t* const buffer = new uint8_t[TcpClient::kReceiveBufferSize];
    if (data[0] != 0) client.SetVideoBuffer(video, size_t{data[0]} * 1024);
    if (data[1] != 0) client.SetAudioBuffer(audio, size_t{data[1]} * 64);
    uint32_t piece_seed = (uint32_t{data[2]} << 8 | data[3]) + 1;
    data += 4;
    size -= 4;
    constexpr size_t capacity = TcpClient::kReceiveBufferSize;
    size_t fill = 0;
    while (size > 0) {
      piece_seed = piece_seed * 1103515245u + 12345u;
      const size_t want = 1 + (piece_seed >> 16) % 2048;
      const size_t n = std::min({want, size, capacity - fill});
      std::memcpy(buffer + fill, data, n);
      data += n;
      size -= n;
      fill += n;
      if (!client.CutPackets(buffer, fill)) break;
      if (fill >= capacity) __builtin_trap();  // a full buffer could never be cut
    }
  }
};

}  // namespace tolvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::TcpClientStreamFuzz::Run(data, size);
  return 0;
}

// The BYOM microphone's writer, as the bridge builds it (a PcmPlayer over the microphone
// device), over a private sound server that stops answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/byom/byom_mic_device.h"
#include "engine/byom/mic_pcm_out.h"
#include "engine/media/pcm_player.h"
#include "platform/sys/pulse_virtual_mic.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/test_values.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

std::vector<int16_t> Tone(double seconds) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < static_cast<int>(48000 * seconds); ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    pcm.push_back(s);
    pcm.push_back(s);
  }
  return pcm;
}

using test::Eventually;

// A block waiting for room in a hung server's buffer ends when the writer stops, so the
// bridge's end is never held by the sound server.
TEST(MicPcmOut, StoppingTheWriterEndsAWriteHeldByAHungServer) {
  test::PrivateSoundServer server;
  ASSERT_TRUE(server.Start());
  test::ScopedEnv pulse("PULSE_SERVER", server.Address());
  auto device = std::make_shared<BYOMMicDevice>(std::make_unique<PulseVirtualMic>(PulseVirtualMic::Names{}));
  ASSERT_TRUE(device->OpenDevice());
  // The feed's stream is up and has taken a first block before the server hangs.
  const auto first = Tone(0.05);
  ASSERT_TRUE(device->Write(first.data(), first.size() * 2, 48000, 2));
  auto writer = std::make_unique<PcmPlayer>(std::make_unique<MicPcmOut>(device));

  server.Freeze();
  // Blocks of 1024 frames, far more than the server's buffer of a tenth of a second takes.
  const auto burst = Tone(0.5);
  size_t queued = 0;
  for (size_t i = 0; i < burst.size(); i += 2048, ++queued) {
    writer->Queue(48000, 2, burst.data() + i, std::min<size_t>(2048, burst.size() - i));
  }
  // The writer has taken a block and waits for the server.
  const bool waiting = Eventually([&] { return writer->Queued() < queued; });
  auto stopped = std::async(std::launch::async, [&] { writer->Stop(); });
  const bool ended = stopped.wait_for(10s) == std::future_status::ready;
  server.Thaw();  // lets a stop that is still held (and the device's clean-up) finish
  stopped.wait();
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(ended) << "the stop waited for the hung server";
  writer.reset();
  device.reset();
}

}  // namespace
}  // namespace tolvane

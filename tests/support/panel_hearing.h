#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/panel_tone.h"

namespace tolvane::test {

// The level of a recording, as a share of full scale.
inline double Rms(const std::vector<int16_t>& samples) {
  if (samples.empty()) return 0;
  double energy = 0;
  for (const int16_t s : samples) energy += static_cast<double>(s) * s;
  return std::sqrt(energy / static_cast<double>(samples.size())) / 32768.0;
}

// The sample rate the panel was told last.
inline uint32_t PanelAudioRate(const PanelPeer& peer) {
  uint32_t rate = 0;
  for (const auto& m : peer.Messages()) {
    if (m.type == MSG_AUDIO_FORMAT && m.payload.size() >= 12) {
      rate = wire::ReadLe32(m.payload.data() + 8);
    }
  }
  return rate;
}

// Over the next `measured`, the user's tone reaches the panel and the user's speaker
// (`speakerMonitor`) stays silent.
inline void ExpectThePanelAloneHearsTheTone(
    const PanelPeer& peer, std::chrono::milliseconds measured,
    const std::string& speakerMonitor = "speakers.monitor") {
  MonitorRecorder speaker(speakerMonitor);
  ASSERT_TRUE(speaker.ok());
  const size_t from = peer.Count(MSG_AUDIO_FRAME);
  const auto since = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(measured);
  const size_t frames = peer.Count(MSG_AUDIO_FRAME) - from;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  const double expected = seconds * PanelAudioRate(peer) / 1024.0;  // AAC: 1024 a frame
  const double rms = Rms(speaker.Channel(0));
  std::cout << frames << " sound frames in " << seconds << " s (" << expected
            << " at its rate); " << speakerMonitor << " rms " << rms << std::endl;
  EXPECT_GE(static_cast<double>(frames), expected / 2) << "the cast's sound reaches the panel";
  EXPECT_TRUE(PanelHearsTone(peer, from)) << "the user's tone is among it";
  EXPECT_LT(rms, 0.005) << "the PC plays the cast's sound";
}

}  // namespace tolvane::test

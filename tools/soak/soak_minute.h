#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "ui/window_engine.h"
#include "tests/peers/panel_peer.h"
#include "tools/soak/message_counter.h"
#include "tools/soak/soak_totals.h"

namespace tolvane::soak {

// One minute of the soak, driven as the windows drive the engine: connect by address,
// share (sound and cursor with it), BYOM enabled by the panel, a panel tap, reverse
// projection on with the panel's pictures and off again, share again, and at 55 s the
// panel hangs up. A failed step is counted and the minute ends on a closed link.
class SoakMinute {
 public:
  using Clock = std::chrono::steady_clock;

  SoakMinute(WindowEngine& engine, test::PanelPeer& peer, MessageCounter& counter,
             SoakTotals& totals);

  // Returns after the panel has hung up (or a step failed).
  void Run(Clock::time_point start);

 private:
  bool Connect();
  bool Share();
  void EnableByom();
  void Tap();
  bool ReverseProjection();
  void HangUp();
  void Abandon();

  WindowEngine& engine_;
  test::PanelPeer& peer_;
  MessageCounter& counter_;
  SoakTotals& totals_;
  std::vector<std::vector<uint8_t>> panelPictures_;  // H.264 the panel sends in reverse
};

}  // namespace tolvane::soak

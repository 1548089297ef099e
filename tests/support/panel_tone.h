#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/msg_types.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/adts_check.h"

namespace tolvane::test {

// Whether the sound frames the panel got from the `from`th on carry the 440 Hz tone.
inline bool PanelHearsTone(const PanelPeer& peer, size_t from) {
  std::vector<uint8_t> adts;
  size_t seen = 0;
  for (const auto& m : peer.Messages()) {
    if (m.type != MSG_AUDIO_FRAME) continue;
    if (seen++ >= from) adts.insert(adts.end(), m.payload.begin(), m.payload.end());
  }
  const DecodedAudio decoded = DecodeAdts(adts);
  return decoded.ok && std::abs(EstimateToneHz(decoded.mono, decoded.rate) - 440.0) <= 5.0;
}

}  // namespace tolvane::test

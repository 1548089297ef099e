#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

struct EmbeddedPng {
  const uint8_t* data;
  size_t size;
};

// The sound overlay's icons, built into the program: a grey speaker with sound waves
// (20 x 20, shown while the viewer's sound is on) and a muted one (20 x 21).
EmbeddedPng SpeakerOnPng();
EmbeddedPng SpeakerMutedPng();

}  // namespace tolvane

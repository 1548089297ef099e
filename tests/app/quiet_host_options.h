#pragma once

#include <memory>

#include "app/engine_host.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/peers/fake_virtual_mic.h"

namespace tolvane::test {

// The engine host as the program builds it, for tests that run it whole: only the BYOM
// devices stand in, and the BYOM speaker set-up reaches no sound server.
inline EngineHost::Options QuietHostOptions() {
  auto camera = std::make_shared<FakeCameraDevice>();
  auto mic = std::make_shared<FakeMicDevice>();
  EngineHost::Options options;
  options.makeCamera = [camera] { return camera->MakeCamera(); };
  options.makeMic = [mic] { return mic->MakeMic(); };
  options.speakerSetup = [] {
    ByomSpeakerSetup::Hooks hooks;
    hooks.connect = [] { return std::unique_ptr<audio::PulseServer>(); };
    return hooks;
  };
  return options;
}

}  // namespace tolvane::test

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/byom/byom_bridges.h"
#include "engine/base/engine_states.h"
#include "link/msg_types.h"
#include "platform/sys/pulse_virtual_mic.h"
#include "tests/peers/fake_virtual_camera.h"
#include "tests/support/byom_panel_link.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_query.h"
#include "tests/support/faac_stream.h"
#include "tests/support/tone_analysis.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

void ResetEngine() {
  auto& e = Engine();
  e.buildSwitches.SetByomFeatures(false);
  e.buildSwitches.byomEnabled = 0;
  e.reverseControlState = REVERSE_CONTROL_REVOKED;
}

// The panel's microphone through the bridges into the real BYOM source of the test sound
// server, recorded from there as an application would.
TEST(ByomMicPanel, PanelToneIsRecordedFromTheByomSource) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server";
  ResetEngine();
  PulseVirtualMic::Names names;
  names.feedSink = "byom_mic_feed_panel";
  names.source = "byom_mic_panel";
  auto camera = std::make_shared<test::FakeCameraDevice>();
  camera->SetOpenFailures(-1);
  ByomHooks hooks;
  hooks.makeCamera = [camera] { return camera->MakeCamera(); };
  hooks.makeMic = [names] { return std::make_unique<PulseVirtualMic>(names); };
  hooks.openRetryDelay = 1ms;
  hooks.pollInterval = 50ms;
  const std::string recording = "/tmp/tolvane-byom-mic-" + std::to_string(getpid()) + ".raw";
  {
    test::ByomPanelLink link(std::move(hooks));
    ASSERT_TRUE(link.ok());
    auto& peer = link.peer();
    ASSERT_TRUE(peer.Send(MSG_BYOM_ENABLE));
    ASSERT_TRUE(link.Sync());
    // The source appears once the microphone thread opened it; then an application records.
    for (int i = 0; i < 200 && !test::PulseHasSource(names.source); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    test::ChildProcess parec;
    ASSERT_TRUE(parec.Start({"parec", "-d", names.source, "--format=s16le", "--rate=48000",
                             "--channels=1", "--latency-msec=20"},
                            recording));
    ASSERT_TRUE(peer.WaitFor(MSG_MIC_IN_USE, 10s).has_value());

    auto frames = test::EncodeSineAdts(48000, 2, 440, 1.0);
    for (const auto& f : frames) ASSERT_TRUE(peer.Send(MSG_MIC_AUDIO, f));
    ASSERT_TRUE(link.Sync());
    // The microphone's writer feeds the sound server at its pace (a new stream may wait a
    // while before the server starts taking data); the backlog it keeps is bounded.
    for (int i = 0; i < 400 && link.bridges().mic().QueuedBlocks() > 0; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(link.bridges().mic().QueuedBlocks(), 0u);
    std::this_thread::sleep_for(400ms);
    parec.Stop();
    ASSERT_TRUE(peer.WaitFor(MSG_MIC_RELEASED, 10s).has_value());
    EXPECT_EQ(peer.Count(MSG_MIC_IN_USE), 1u);
  }
  auto tone = test::EstimateTone(test::ReadRawChannel(recording, 1), 48000);
  std::remove(recording.c_str());
  EXPECT_GT(tone.loudSamples, 24000u);
  EXPECT_NEAR(tone.hz, 440.0, 5.0);
  ResetEngine();
}

}  // namespace
}  // namespace tolvane

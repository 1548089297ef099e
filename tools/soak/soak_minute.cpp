#include "tools/soak/soak_minute.h"

#include <thread>

#include "link/byte_order.h"
#include "link/msg_types.h"
#include "tests/support/x264_stream.h"

namespace tolvane::soak {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = SoakMinute::Clock::now() + limit;
  while (SoakMinute::Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::vector<uint8_t> Le32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) wire::AppendLe32(out, static_cast<uint32_t>(v));
  return out;
}

}  // namespace

SoakMinute::SoakMinute(WindowEngine& engine, test::PanelPeer& peer, MessageCounter& counter,
                       SoakTotals& totals)
    : engine_(engine), peer_(peer), counter_(counter), totals_(totals) {
  const std::vector<test::Yuv> colors = {
      {200, 90, 240}, {40, 160, 100}, {120, 128, 128}, {60, 200, 30}, {180, 40, 200}};
  panelPictures_ = test::EncodeFlatPictures(1280, 720, colors, 5);
}

void SoakMinute::Run(Clock::time_point start) {
  if (!Connect() || !Share()) return Abandon();
  EnableByom();
  std::this_thread::sleep_until(start + 20s);
  Tap();
  ReverseProjection();
  if (!Share()) return Abandon();
  std::this_thread::sleep_until(start + 55s);
  HangUp();
}

bool SoakMinute::Connect() {
  if (!engine_.ConnectToAddress("127.0.0.1")) return totals_.Fail("address refused");
  if (!peer_.Accept(10s)) return totals_.Fail("no connection");
  if (!Eventually([&] { return engine_.PanelConnected(); }, 10s))
    return totals_.Fail("not connected");
  if (totals_.minute > 0) ++totals_.reconnects;
  return true;
}

bool SoakMinute::Share() {
  const uint64_t frames = counter_.Of(MSG_VIDEO_FRAME);
  engine_.StartSharing(0);
  if (!counter_.WaitForTotal(MSG_VIDEO_FRAME, frames + 4, 20s)) {
    return totals_.Fail("no pictures after sharing");
  }
  if (engine_.CastState() != CAST_ACTIVE) totals_.Fail("cast not active");
  const uint64_t sound = counter_.Of(MSG_AUDIO_FRAME);
  if (!counter_.WaitForTotal(MSG_AUDIO_FRAME, sound + 4, 10s)) totals_.Fail("no sound frames");
  return true;
}

void SoakMinute::EnableByom() {
  const uint64_t inUse = counter_.Of(MSG_CAMERA_IN_USE);
  peer_.Send(MSG_BYOM_ENABLE);
  if (counter_.WaitForTotal(MSG_CAMERA_IN_USE, inUse + 1, 10s)) {
    ++totals_.byomEnables;
  } else {
    totals_.Fail("BYOM camera not reported");
  }
}

// A tap in the middle of the shared picture.
void SoakMinute::Tap() {
  const auto tap = Le32s({640, 360, 0, 0, 0});
  peer_.Send(MSG_TOUCH_DOWN, tap);
  peer_.Send(MSG_TOUCH_UP, tap);
}

// The panel's screen for ten seconds at 15 pictures a second, then the panel stops it.
bool SoakMinute::ReverseProjection() {
  engine_.StopSharing(0);
  if (!engine_.StartReverseProjection()) return totals_.Fail("reverse refused");
  if (!Eventually([&] { return engine_.ReverseProjectionActive(); }, 5s)) {
    return totals_.Fail("reverse not active");
  }
  const auto end = Clock::now() + 10s;
  for (size_t i = 0; Clock::now() < end; ++i) {
    const auto& unit = panelPictures_[i % panelPictures_.size()];
    peer_.Send({.type = MSG_VIDEO_FRAME, .payload = unit, .fragment_size = 16384});
    std::this_thread::sleep_for(66ms);
  }
  peer_.Send(MSG_REVERSE_STOP);
  if (!Eventually([&] { return !engine_.ReverseProjectionActive(); }, 5s)) {
    return totals_.Fail("reverse did not stop");
  }
  ++totals_.reverseRuns;
  return true;
}

void SoakMinute::HangUp() {
  peer_.CloseConnection();
  if (!Eventually([&] { return !engine_.PanelConnected(); }, 15s)) {
    totals_.Fail("hang-up not noticed");
    engine_.Disconnect();
  }
}

// A failed step: the next minute starts from a closed link.
void SoakMinute::Abandon() {
  engine_.Disconnect();
  peer_.CloseConnection();
}

}  // namespace tolvane::soak

#include "engine/companions/cursor_streamer.h"

#include <algorithm>

#include "engine/companions/cursor_position.h"
#include "link/msg_types.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {
// Longest stretch the thread sleeps before it looks at the engine flags again.
constexpr std::chrono::milliseconds kFlagCheck{50};
}  // namespace

CursorStreamer::CursorStreamer(CastFlags flags, std::unique_ptr<CursorSource> source,
                               CursorGeometrySource* geometry, Hooks hooks, Timing timing)
    : flags_(flags),
      source_(std::move(source)),
      geometry_(geometry),
      hooks_(std::move(hooks)),
      timing_(timing) {}

CursorStreamer::~CursorStreamer() { Stop(); }

bool CursorStreamer::Start() {
  Stop();
  stop_ = false;
  finished_ = false;
  if (StartThread(thread_, [this] { Run(); }, "cursor")) return true;
  finished_ = true;
  return false;
}

void CursorStreamer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CursorStreamer::Sleep(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  std::unique_lock<std::mutex> lock(mutex_);
  while (Continue()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, kFlagCheck);
    wake_.wait_for(lock, step, [this] { return stop_.load(); });
  }
  return false;
}

// The capture loop signals its first picture; a cast that stops or never gets that far
// must not leave this thread waiting.
bool CursorStreamer::WaitForCapture() {
  if (!hooks_.waitCaptureStarted) return Continue();
  const auto deadline = std::chrono::steady_clock::now() + timing_.captureWait;
  while (Continue()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Trace("cursor: the capture did not start; no cursor for this cast");
      return false;
    }
    if (hooks_.waitCaptureStarted(std::min(left, kFlagCheck))) return Continue();
  }
  return false;
}

void CursorStreamer::Run() {
  if (WaitForCapture()) {
    const CursorGeometry g = geometry_->Current();
    refWidth_ = g.primaryWidth;
    refHeight_ = g.primaryHeight;
    if (Sleep(timing_.settle)) {
      const bool watching = source_ != nullptr && source_->Begin();
      lastX_ = lastY_ = 0;
      haveShape_ = false;
      boosted_ = false;
      while (Continue()) {
        if (TouchBoost()) continue;
        if (!Sleep(timing_.poll)) break;
        CursorPoll poll;
        if (!watching || !source_->Poll(&poll)) continue;
        SendPosition(poll);
        SendShape(poll);
      }
      if (watching) source_->End();
    }
  }
  finished_ = true;
}

// True when the pass was a boost pass (the cursor is not polled then).
bool CursorStreamer::TouchBoost() {
  if (flags_.touchInjected->exchange(0) == 0) {
    if (boosted_) {
      boosted_ = false;
      if (hooks_.restoreRate) hooks_.restoreRate();
    }
    return false;
  }
  if (hooks_.fps && hooks_.forceFps && hooks_.fps() != kBoostFps) {
    hooks_.forceFps(kBoostFps);
    boosted_ = true;
  }
  Sleep(timing_.boostPoll);
  return true;
}

void CursorStreamer::SendBoth(const PanelSendFn& panel, uint16_t type, const uint8_t* data,
                              size_t len) {
  if (panel) panel(type, data, len);
  if (hooks_.dongle) hooks_.dongle(type, data, len);
}

void CursorStreamer::SendPosition(const CursorPoll& poll) {
  if (poll.x == lastX_ && poll.y == lastY_) return;
  lastX_ = poll.x;
  lastY_ = poll.y;
  const CursorGeometry g = geometry_->Current();
  int cx = 0, cy = 0;
  if (g.window != 0) {
    if (!source_->RootToWindow(g.window, poll.x, poll.y, &cx, &cy)) return;
  } else if (geometry_->ConsumeRestarted()) {
    refWidth_ = g.primaryWidth;
    refHeight_ = g.primaryHeight;
  }
  CursorPosition pos;
  if (!MapCursorPosition(g, refWidth_, refHeight_, poll.x, poll.y, cx, cy, &pos)) return;
  uint8_t record[kCursorPositionSize];
  WriteCursorPosition(record, pos);
  SendBoth(hooks_.panelOther, MSG_CURSOR_POSITION, record, sizeof record);
}

void CursorStreamer::SendShape(const CursorPoll& poll) {
  if (haveShape_ && poll.serial == lastSerial_) return;
  haveShape_ = true;
  lastSerial_ = poll.serial;
  CursorImageInfo info;
  if (!source_->ReadImage(&info, shape_.source_pixels(), CursorShapeBuffer::kMaxPixels)) return;
  lastSerial_ = info.serial;  // the image may already be newer than the poll
  // A cursor too large to send leaves the previous shape on the panel.
  if (!shape_.Build(info)) return;
  SendBoth(hooks_.panel, MSG_CURSOR_SHAPE, shape_.data(), shape_.size());
}

}  // namespace tolvane

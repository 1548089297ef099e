#include "engine/cast/screen_recoder.h"

#include <algorithm>
#include <chrono>

#include "engine/base/engine_states.h"
#include "engine/media/scale_i420.h"
#include "engine/base/uwm.h"
#include "platform/sys/thread_start.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

bool SameRect(const CaptureRect& a, const CaptureRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

ScreenRecoder::ScreenRecoder(std::shared_ptr<ScreenCapture> capture,
                             const NotifierSlot* notify_window)
    : capture_(std::move(capture)), notifyWindow_(notify_window) {}

ScreenRecoder::~ScreenRecoder() {
  StopRun();
  Stop();
}

void ScreenRecoder::ComputeOutputSize(int capture_width, int capture_height,
                                      int configured_width, int configured_height,
                                      int* out_width, int* out_height) {
  *out_width = 0;
  *out_height = 0;
  if (capture_width <= 0 || capture_height <= 0) return;
  const int bound_w = std::min(configured_width, kMaxOutputWidth);
  const int bound_h = std::min(configured_height, kMaxOutputHeight);
  const int lim_w = std::min(capture_width, bound_w);
  const int lim_h = std::min(capture_height, bound_h);
  if (lim_w <= 0 || lim_h <= 0) return;
  const float aspect = static_cast<float>(capture_width) / static_cast<float>(capture_height);
  int w = 0;
  int h = 0;
  if (aspect > static_cast<float>(lim_w) / static_cast<float>(lim_h)) {
    w = lim_w;
    h = static_cast<int>(static_cast<float>(w) / aspect);
  } else {
    h = lim_h;
    w = static_cast<int>(static_cast<float>(h) * aspect);
  }
  // A sliver (2600x1) would truncate to a zero side the encoder refuses.
  *out_width = std::max(2, (w + 1) & ~1);
  *out_height = std::max(2, (h + 1) & ~1);
}

void ScreenRecoder::SetConfiguredSize(int width, int height) {
  {
    std::lock_guard<std::mutex> guard(sizeLock_);
    configuredWidth_ = width;
    configuredHeight_ = height;
  }
  UpdateOutputSize();
}

bool ScreenRecoder::SetFps(int fps) {
  fps = std::clamp(fps, 1, 30);
  const bool changed = fps_.exchange(fps) != fps;
  intervalMs_ = 1000 / fps;
  return changed;
}

int ScreenRecoder::GetOutputWidth() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return outputWidth_ < 0 ? captureWidth_ : outputWidth_;
}

int ScreenRecoder::GetOutputHeight() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return outputHeight_ < 0 ? captureHeight_ : outputHeight_;
}

int ScreenRecoder::CaptureWidth() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return captureWidth_;
}

int ScreenRecoder::CaptureHeight() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return captureHeight_;
}

int ScreenRecoder::ConfiguredWidth() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return configuredWidth_;
}

int ScreenRecoder::ConfiguredHeight() const {
  std::lock_guard<std::mutex> guard(sizeLock_);
  return configuredHeight_;
}

ScreenRecoder::SourceKind ScreenRecoder::CurrentKind() const {
  if (Engine().extendActive.load() != 0) return SourceKind::kMonitor;
  switch (Engine().shareType.load()) {
    case SHARE_EXTEND: return SourceKind::kMonitor;
    case SHARE_WINDOW: return SourceKind::kWindow;
    default: return SourceKind::kScreen;
  }
}

bool ScreenRecoder::QuerySource(SourceKind kind, unsigned long window, CaptureRect* rect) {
  *rect = CaptureRect{};
  switch (kind) {
    case SourceKind::kMonitor: {
      // Held too, so the lookup may ask the same connection (ScreenSource::OutputRect).
      std::lock_guard<std::mutex> guard(captureLock_);
      return monitorSource_ && monitorSource_(rect);
    }
    case SourceKind::kWindow: {
      // A hidden window reads as an empty rectangle: paused, not gone.
      std::lock_guard<std::mutex> guard(captureLock_);
      return capture_->WindowClient(window, rect) != WindowState::kGone;
    }
    case SourceKind::kScreen: {
      std::lock_guard<std::mutex> guard(captureLock_);
      return capture_->PrimaryRect(rect);
    }
  }
  return false;
}

void ScreenRecoder::ApplySourceRect(SourceKind kind, const CaptureRect& rect) {
  if (kind == SourceKind::kMonitor) {
    monitorWidth = rect.width;
    monitorHeight = rect.height;
  }
  std::lock_guard<std::mutex> guard(sizeLock_);
  captureWidth_ = std::max(rect.width, 0);
  captureHeight_ = std::max(rect.height, 0);
  ComputeOutputSize(captureWidth_, captureHeight_, configuredWidth_, configuredHeight_,
                    &outputWidth_, &outputHeight_);
}

void ScreenRecoder::UpdateOutputSize() {
  const SourceKind kind = CurrentKind();
  CaptureRect rect;
  if (QuerySource(kind, Engine().sourceWindow.load(), &rect)) ApplySourceRect(kind, rect);
}

int ScreenRecoder::CaptureLoop() {
  extendCopy = Engine().extendActive.load();
  const SourceKind kind = CurrentKind();
  const unsigned long window = kind == SourceKind::kWindow ? Engine().sourceWindow.load() : 0;
  CaptureRect rect;
  if (kind == SourceKind::kMonitor && !QuerySource(kind, 0, &rect)) {
    // The display manager may still be bringing the monitor up.
    SleepWhileRunning(kMonitorWaitMs);
    if (!QuerySource(kind, 0, &rect)) return CAPTURE_NO_MONITOR;
  } else if (!QuerySource(kind, window, &rect)) {
    if (kind == SourceKind::kWindow) {
      WindowVanished();
      return CAPTURE_ENDED;
    }
    SleepWhileRunning(intervalMs_);
    return run ? CAPTURE_SIZE_CHANGED : CAPTURE_ENDED;
  }
  ApplySourceRect(kind, rect);
  if (rect.Empty()) return WaitWhileEmpty(kind, window);

  bool begun = false;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    begun = kind == SourceKind::kWindow ? capture_->BeginWindow(window, rect.width, rect.height)
                                        : capture_->BeginScreen(rect);
  }
  if (!begun) {
    CaptureRect now;
    if (kind == SourceKind::kWindow && !QuerySource(kind, window, &now)) {
      WindowVanished();
      return CAPTURE_ENDED;
    }
    SleepWhileRunning(intervalMs_);  // no busy restart loop on a source that will not open
    return run ? CAPTURE_SIZE_CHANGED : CAPTURE_ENDED;
  }
  int own_pictures = 0;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    own_pictures = capture_->OwnPictures();
  }
  int result = CAPTURE_NO_CONVERTER;
  if (Start(rect.width, rect.height, own_pictures)) {
    capturing = 1;
    result = RunPasses(kind, window, rect);
  }
  // The converter may still be reading one of the source's own pictures: it must be done
  // before End takes them away. A refused start leaves only its buffers to free.
  Stop();
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    capture_->End();
  }
  capturing = 0;
  return result;
}

int ScreenRecoder::WaitWhileEmpty(SourceKind kind, unsigned long window) {
  // An empty source has no picture and no output size: send nothing until it shows again.
  while (run) {
    SleepWhileRunning(intervalMs_);
    if (OtherSourceChosen(kind, window)) {
      return ExtendSwitched() ? CAPTURE_EXTEND_CHANGED : CAPTURE_SIZE_CHANGED;
    }
    CaptureRect rect;
    if (!QuerySource(kind, window, &rect)) {
      if (kind == SourceKind::kWindow) {
        WindowVanished();
        return CAPTURE_ENDED;
      }
      continue;
    }
    if (!rect.Empty()) return CAPTURE_SIZE_CHANGED;
  }
  return CAPTURE_ENDED;
}

bool ScreenRecoder::ExtendSwitched() const {
  return extendCopy != Engine().extendActive.load() &&
         Engine().secondOutputState.load() == kSecondOutputDone;
}

int ScreenRecoder::RunPasses(SourceKind kind, unsigned long window, const CaptureRect& rect) {
  bool tracked = false;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    tracked = capture_->TracksChanges();
  }
  int result = CAPTURE_ENDED;
  Clock::time_point next_grab = Clock::now();
  Clock::time_point repeat_due = next_grab;
  bool grab_now = false;
  while (run) {
    if (ExtendSwitched()) {
      StopRun();
      return CAPTURE_EXTEND_CHANGED;
    }
    if (tracked) {
      if (!ChangeDrivenPass(kind, window, rect, &next_grab, &repeat_due, &grab_now, &result)) {
        StopRun();
        return result;
      }
      continue;
    }
    const Clock::time_point t0 = Clock::now();
    if (SourceChanged(kind, window, rect, &result)) {
      StopRun();
      return result;
    }
    if (CaptureOne() == GrabResult::kGone) {
      StopRun();
      return CAPTURE_ENDED;
    }
    SleepUntilWhileRunning(t0 + std::chrono::milliseconds(intervalMs_.load()));
  }
  return result;
}

bool ScreenRecoder::ChangeDrivenPass(SourceKind kind, unsigned long window,
                                     const CaptureRect& rect, Clock::time_point* next_grab,
                                     Clock::time_point* repeat_due, bool* grab_now,
                                     int* result) {
  SleepUntilWhileRunning(*next_grab);  // the frame-rate cap
  // A change is taken only when it can be grabbed at once, so none is lost to a full pool.
  if (!WaitForFreeBuffer()) return true;
  if (!*grab_now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*repeat_due - Clock::now());
    const ChangeWait seen =
        capture_->WaitForChange(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (run == 0) return true;
    if (seen == ChangeWait::kQuiet) {
      const Clock::time_point now = Clock::now();
      *repeat_due = now + std::chrono::milliseconds(repeatMs_.load());
      if (SourceChanged(kind, window, rect, result)) return false;
      if (RepeatLastPicture()) {
        *next_grab = std::max(*next_grab, now + std::chrono::milliseconds(intervalMs_.load()));
        return true;
      }
    }
  }
  const Clock::time_point t0 = Clock::now();
  if (SourceChanged(kind, window, rect, result)) return false;
  const GrabResult grabbed = CaptureOne();
  if (grabbed == GrabResult::kGone) {
    *result = CAPTURE_ENDED;
    return false;
  }
  // A failed copy used up its change: the next pass grabs without waiting for another.
  *grab_now = grabbed != GrabResult::kOk;
  *next_grab = t0 + std::chrono::milliseconds(intervalMs_.load());
  *repeat_due = t0 + std::chrono::milliseconds(repeatMs_.load());
  return true;
}

// Another source chosen meanwhile (the screen, the monitor, a window or another window)
// takes over at once: the run restarts on it as on a size change.
bool ScreenRecoder::OtherSourceChosen(SourceKind kind, unsigned long window) const {
  return CurrentKind() != kind ||
         (kind == SourceKind::kWindow && window != Engine().sourceWindow.load());
}

bool ScreenRecoder::SourceChanged(SourceKind kind, unsigned long window,
                                  const CaptureRect& rect, int* result) {
  if (OtherSourceChosen(kind, window)) {
    // The extended mode's own switch keeps its meaning (a fresh search for the monitor).
    *result = ExtendSwitched() ? CAPTURE_EXTEND_CHANGED : CAPTURE_SIZE_CHANGED;
    return true;
  }
  CaptureRect now;
  if (!QuerySource(kind, window, &now)) {
    if (kind == SourceKind::kWindow) {
      WindowVanished();
      *result = CAPTURE_ENDED;
    } else {
      *result = CAPTURE_SIZE_CHANGED;
    }
    return true;
  }
  if (!SameRect(now, rect)) {
    *result = CAPTURE_SIZE_CHANGED;
    return true;
  }
  return false;
}

GrabResult ScreenRecoder::CaptureOne() {
  FrameBuffer* buffer = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The converter is behind: drop this picture.
    if (freeBuffers_.empty()) return GrabResult::kFailed;
    buffer = freeBuffers_.front();
    freeBuffers_.pop_front();
  }
  GrabResult grabbed = GrabResult::kFailed;
  {
    std::lock_guard<std::mutex> guard(captureLock_);
    if (buffer->own >= 0) {
      grabbed = capture_->GrabOwn(buffer->own, &buffer->data, &buffer->stride);
    } else {
      grabbed = capture_->Grab(buffer->pixels.data(), buffer->width * 4);
      buffer->data = buffer->pixels.data();
      buffer->stride = buffer->width * 4;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (grabbed != GrabResult::kOk) {
    // A failed copy is skipped rather than sent as stale content.
    freeBuffers_.push_front(buffer);
    if (grabbed == GrabResult::kGone) WindowVanished();
    return grabbed;
  }
  readyBuffers_.push_back(buffer);
  readyEvent_.notify_one();
  return GrabResult::kOk;
}

bool ScreenRecoder::RepeatLastPicture() {
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::mutex> guard(sizeLock_);
    ComputeOutputSize(captureWidth_, captureHeight_, configuredWidth_, configuredHeight_,
                      &width, &height);
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (!readyBuffers_.empty()) return true;  // a fresh picture is on its way anyway
  if (lastWidth_ != width || lastHeight_ != height || width == 0) return false;
  repeatRequested_ = true;
  readyEvent_.notify_one();
  return true;
}

bool ScreenRecoder::WaitForFreeBuffer() {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [this] { return !freeBuffers_.empty() || run == 0; });
  return run != 0;
}

void ScreenRecoder::WindowVanished() {
  if (notifyWindow_ != nullptr) {
    notifyWindow_->Post(UWM_STOP_CASTING, 0);
    notifyWindow_->Post(WM_COMMAND, kCommandCastWindowGone);
  }
}

void ScreenRecoder::StopRun() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    run = 0;
    wake_.notify_all();
    readyEvent_.notify_all();
  }
  if (capture_) capture_->WakeWaiter();
}

void ScreenRecoder::SleepWhileRunning(int ms) {
  if (ms <= 0) return;
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return run == 0; });
}

void ScreenRecoder::SleepUntilWhileRunning(Clock::time_point when) {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait_until(guard, when, [this] { return run == 0; });
}

bool ScreenRecoder::Start(int width, int height, int own_pictures) {
  Stop();
  const bool own = own_pictures >= kFrameBuffers;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  for (int i = 0; i < kFrameBuffers; ++i) {
    auto buffer = std::make_unique<FrameBuffer>();
    if (own) {
      buffer->own = i;
    } else {
      buffer->pixels.resize(bytes);
    }
    buffer->width = width;
    buffer->height = height;
    freeBuffers_.push_back(buffer.get());
    pool_.push_back(std::move(buffer));
  }
  scratch_.resize(I420Size(width, height));
  lastWidth_ = lastHeight_ = 0;
  repeatRequested_ = false;
  return StartThread(converterThread_, [this] { ConverterThread(); }, "cast converter");
}

void ScreenRecoder::Stop() {
  if (converterThread_.joinable()) converterThread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  readyBuffers_.clear();
  freeBuffers_.clear();
  pool_.clear();
  scratch_.clear();
  scratch_.shrink_to_fit();
  output_.clear();
  output_.shrink_to_fit();
  lastWidth_ = lastHeight_ = 0;
}

void ScreenRecoder::ConverterThread() {
  while (run) {
    FrameBuffer* buffer = nullptr;
    {
      std::unique_lock<std::mutex> guard(lock_);
      readyEvent_.wait_for(guard, std::chrono::milliseconds(1000), [this] {
        return !readyBuffers_.empty() || repeatRequested_ || run == 0;
      });
      if (run == 0) break;
      const bool repeat = repeatRequested_;
      repeatRequested_ = false;  // a fresh picture serves as well
      if (!readyBuffers_.empty()) {
        buffer = readyBuffers_.front();  // stays listed until converted
      } else if (!repeat) {
        continue;
      }
    }
    const bool refused = buffer != nullptr ? !ConvertAndDeliver(*buffer) : !DeliverLast();
    if (refused) {
      StopRun();
      break;
    }
    if (buffer == nullptr) continue;
    std::lock_guard<std::mutex> guard(lock_);
    readyBuffers_.pop_front();
    freeBuffers_.push_back(buffer);
    wake_.notify_all();
  }
}

bool ScreenRecoder::ConvertAndDeliver(const FrameBuffer& buffer) {
  int out_w = 0;
  int out_h = 0;
  {
    std::lock_guard<std::mutex> guard(sizeLock_);
    ComputeOutputSize(buffer.width, buffer.height, configuredWidth_, configuredHeight_, &out_w,
                      &out_h);
  }
  output_.resize(I420Size(out_w, out_h));
  if (!ConvertArgbToI420Scaled(buffer.data, buffer.width, buffer.height, scratch_.data(),
                               output_.data(), out_w, out_h, buffer.stride)) {
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastWidth_ = out_w;
    lastHeight_ = out_h;
  }
  return DeliverLast();
}

bool ScreenRecoder::DeliverLast() {
  if (lastWidth_ == 0 || !frameCallback_) return true;
  return frameCallback_(*this, I420Picture{lastWidth_, lastHeight_, output_.data()}) >= 0;
}

}  // namespace tolvane

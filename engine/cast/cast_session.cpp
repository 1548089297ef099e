#include "engine/cast/cast_session.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "engine/displays/display_manager.h"
#include "engine/cast/hid_dongle_link.h"
#include "engine/cast/resolution_preset.h"
#include "engine/base/uwm.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "platform/sys/allocator.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"
#include "platform/x11/screen_source.h"

namespace tolvane {
namespace {

std::atomic<CastSession*> g_instance{nullptr};

constexpr int kCastThreadNice = -5;

// Best effort: raising a priority needs CAP_SYS_NICE.
void RaiseThreadPriority() {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, kCastThreadNice) != 0) {
    Trace("cast: thread priority unchanged");
  }
}

// The extended desktop is the virtual monitor only, never another output that happens to
// be lit: the user chose to extend onto the panel.
bool VirtualMonitor(CaptureRect* out) {
  Rect rect;
  if (!Displays().VirtualMonitorRect(&rect)) return false;
  *out = CaptureRect{rect.x, rect.y, rect.width, rect.height};
  return true;
}

// The only panel messages a dongle in dp mode relays.
bool DongleDpRelays(uint32_t type) {
  switch (type) {
    case MSG_REVERSE_STOP:
    case MSG_PRESENTATION_STATE:
    case MSG_REVERSE_REQUEST:
    case MSG_TOUCH_DOWN:
    case MSG_TOUCH_MOVE:
    case MSG_TOUCH_UP:
    case MSG_CAMERA_IN_USE:
    case MSG_CAMERA_QUERY_ACK:
    case MSG_CAMERA_RELEASED:
    case MSG_MIC_IN_USE:
    case MSG_MIC_RELEASED:
      return true;
    default:
      return false;
  }
}

HidClient::Options DongleLinkOptions(CastSession* session, std::shared_ptr<HidTransport> t) {
  HidClient::Options options;
  options.transport = std::move(t);
  options.statusBits = &Engine().dongleStatusBits;
  options.onTrouble = [session] { session->mainWindow.Post(UWM_DONGLE_TROUBLE); };
  options.onDongleMissing = [session] { session->StartDonglePlugThread(); };
  return options;
}

}  // namespace

CastSession::CastSession(std::shared_ptr<HidTransport> hid_transport)
    : screenRecorder(std::make_unique<ScreenRecoder>(std::make_shared<ScreenSource>(),
                                                     &mainWindow)),
      hidClient(DongleLinkOptions(this, std::move(hid_transport))),
      plugWorker_([this] { DonglePlugThread(); }),
      plugMonitor_([this](bool arrived) { OnDongleDeviceChange(arrived); }) {
  screenRecorder->SetFrameCallback([this](ScreenRecoder& recorder, const I420Picture& picture) {
    runPictures_.fetch_add(1, std::memory_order_relaxed);
    return pipeline_.OnCapturedFrame(recorder, picture);
  });
  screenRecorder->SetMonitorSource(VirtualMonitor);
  dongle_ = std::make_shared<HidDongleLink>(*this);
  panel_ = tvClient;
  g_instance = this;
}

CastSession::~CastSession() {
  plugMonitor_.Stop();
  plugWorker_.Stop();
  // The cast ends first, so its stop notice still reaches an open dongle.
  StopCasting(0);
  {
    std::lock_guard<std::mutex> lock(SessionLock);
    if (castThread_.joinable()) castThread_.join();
  }
  SetCastHooks({});
  hidClient.StopSideChannel();
  hidClient.Close();
  CastSession* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

CastSession* CastSession::Get() { return g_instance.load(); }

void CastSession::StartDongleSideChannel() { hidClient.StartSideChannel(settings::DongleLink()); }

void CastSession::StartDonglePlugThread() { plugWorker_.Request(); }

bool CastSession::WatchDongleDevices() { return plugMonitor_.Start(); }

void CastSession::OnDongleDeviceChange(bool arrived) {
  StartDonglePlugThread();
  std::lock_guard<std::mutex> lock(deviceChangeMutex_);
  if (deviceChangeHook_) deviceChangeHook_(arrived);
}

void CastSession::SetDeviceChangeHook(std::function<void(bool arrived)> hook) {
  std::lock_guard<std::mutex> lock(deviceChangeMutex_);
  deviceChangeHook_ = std::move(hook);
}

void CastSession::DonglePlugThread() {
  if (!plugWorker_.Sleep(1000)) return;
  const bool present = hidClient.FindDongle(nullptr);
  if (hidClient.IsOpen()) {
    if (present) return;
    StopCasting(0);
    hidClient.Close();
    mainWindow.Post(UWM_DONGLE_REMOVED);
    return;
  }
  if (!present || !hidClient.Open()) return;
  if (!plugWorker_.Sleep(100)) return;
  // A dongle is announced once it was greeted; a write that keeps failing is retried at
  // a walk, not in a spin.
  while (hidClient.SendHello() < 0) {
    if (!hidClient.IsOpen() || !plugWorker_.Sleep(100)) return;
  }
  mainWindow.Post(UWM_DONGLE_ATTACHED);
}

int CastSession::SendDongleCastStart(uint8_t flag, uint32_t width, uint32_t height) {
  if (transportMode == TRANSPORT_DONGLE_DP) {
    castState = CAST_ACTIVE;
    // A StopCasting before (the dongle's stop command, a lost panel) left the request set;
    // this cast's presentation thread would end at once.
    stopRequest = 0;
    StartPresentationThread();
    UpdatePanelMapping();
  }
  return hidClient.SendCastStart(flag, width, height);
}

void CastSession::UpdatePanelMapping() {
  if (transportMode != TRANSPORT_DONGLE_DP) return;
  panelMapping = desktopExtended && desktopExtended() ? 1 : 0;
}

int CastSession::SendDongleCastStop(uint8_t flag) {
  if (transportMode == TRANSPORT_DONGLE_DP) castState = CAST_IDLE;
  return hidClient.SendCastStop(flag);
}

void CastSession::SetPanelClient(std::shared_ptr<TcpClient> client) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  panel_ = std::move(client);
}

std::shared_ptr<TcpClient> CastSession::PanelClient() const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return panel_;
}

void CastSession::SetDongleLink(std::shared_ptr<DongleLink> link) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  dongle_ = std::move(link);
}

std::shared_ptr<DongleLink> CastSession::Dongle() const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return dongle_;
}

void CastSession::SetCastHooks(CastHooks hooks) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  hooks_ = std::move(hooks);
}

CastHooks CastSession::Hooks() const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return hooks_;
}

void CastSession::StartCasting(int flag) {
  std::lock_guard<std::mutex> lock(SessionLock);
  if (transportMode == TRANSPORT_DONGLE_DP) {
    // No video leaves the PC in this mode; the dongle's notices move castState.
    stopRequest = 0;
    StartPresentationThread();
    return;
  }
  if (castState == CAST_ACTIVE) return;
  // Only one cast thread may use the recorder and the encoder. One that outlived its
  // StopCasting gets as long again to end; the caller (the UI thread) is never held longer.
  if (castThread_.joinable() && !JoinCastThread(std::chrono::milliseconds(kStopWaitMs))) {
    Trace("cast: the previous cast thread still runs; this start is refused");
    mainWindow.Post(UWM_STOP_CASTING, 1);
    return;
  }
  castStartFlag = static_cast<uint8_t>(flag);
  stopRequest = 0;
  captureStartedNoted_ = false;
  captureStarted_.Reset();
  {
    std::lock_guard<std::mutex> done(castDoneMutex_);
    castThreadDone_ = false;
  }
  // Before the thread runs, so that a cast that ends at once leaves castState at 0.
  castState = CAST_ACTIVE;
  if (!StartCastThread()) {
    Trace("cast: no thread for the cast");
    castState = CAST_IDLE;
    {
      std::lock_guard<std::mutex> done(castDoneMutex_);
      castThreadDone_ = true;
    }
    mainWindow.Post(UWM_STOP_CASTING, 1);
    return;
  }
  StartAudioThread(kAudioDelayMs);
  if (auto start = Hooks().startCursor) start();
}

void CastSession::StopCasting(int flag) {
  std::lock_guard<std::mutex> lock(SessionLock);
  castStopFlag = static_cast<uint8_t>(flag);
  stopRequest = 1;
  screenRecorder->StopRun();
  pipeline_.Interrupt();
  captureStarted_.Wake();
  if (castThread_.joinable() && !JoinCastThread(std::chrono::milliseconds(kStopWaitMs))) {
    // Stopped as far as anyone can see: it sends nothing more once stopRequest is read,
    // and the next StartCasting waits for it again before casting.
    Trace("cast: the cast thread did not end in %d ms", kStopWaitMs);
    castState = CAST_IDLE;
  }
  StopCastWorkers();
  StopAudioThread();
  ReturnFreedMemory();  // the cast's buffers, so casts one after another do not pile up
}

bool CastSession::StartCastThread() {
  return StartThread(castThread_, [this] { CastThread(); }, "cast");
}

bool CastSession::JoinCastThread(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> done(castDoneMutex_);
  if (!castDone_.wait_for(done, limit, [this] { return castThreadDone_; })) return false;
  done.unlock();
  castThread_.join();
  return true;
}

void CastSession::StopCastWorkers() {
  if (auto stop = Hooks().stopCastWorkers) stop();
  std::lock_guard<std::mutex> lock(presentationLock_);
  presentationStarted_ = false;
}

void CastSession::StartPresentationThread() {
  std::lock_guard<std::mutex> lock(presentationLock_);
  if (presentationStarted_) return;  // a repeated handshake keeps the running one
  // A thread started now would end at once; noting it as running would keep every later
  // start from making one (StopCasting clears the note, not the thread's own end).
  if (stopRequest != 0) return;
  auto start = Hooks().startPresentation;
  if (!start) return;
  presentationStarted_ = start();
}

void CastSession::NoteCaptureStarted() {
  if (!captureStartedNoted_.exchange(true)) captureStarted_.Set();
}

bool CastSession::WaitForCaptureStarted(std::chrono::milliseconds timeout) {
  return captureStarted_.WaitFor(timeout, [this] { return stopRequest != 0; });
}

void CastSession::CastThread() {
  RaiseThreadPriority();
  mainWindow.Post(UWM_CAST_STARTED);
  RunCaptures();
  FinishCast();
  std::lock_guard<std::mutex> done(castDoneMutex_);
  castThreadDone_ = true;
  castDone_.notify_all();
}

// The windows start the wait for the second output; should none have been started, the
// cast still goes on after the longest such wait, and a monitor that is not there then
// ends it with UWM_STOP_CASTING like any other missing monitor.
bool CastSession::WaitForSecondOutput() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSecondOutputLimitMs);
  while (Engine().secondOutputState.load() != kSecondOutputDone) {
    if (stopRequest != 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      Trace("cast: no second-output wait ended; looking for the monitor anyway");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSecondOutputPollMs));
  }
  return stopRequest == 0;
}

// A source that cannot be read at all would otherwise be retried at the frame rate, each
// run announcing its source to the windows and the dongle again.
bool CastSession::BackOffAfterEmptyRun(int emptyRuns) {
  if (emptyRuns < 2) return stopRequest == 0;
  const int shift = std::min(emptyRuns - 2, 5);
  const auto wait = std::chrono::milliseconds(std::min(kRestartBackoffMs << shift, kRestartBackoffMaxMs));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (stopRequest == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSecondOutputPollMs / 2));
  }
  return stopRequest == 0;
}

void CastSession::RunCaptures() {
  ScreenRecoder& recorder = *screenRecorder;
  int emptyRuns = 0;
  while (stopRequest == 0) {
    const int share = Engine().shareType.load();
    // Refused before anything of the source is cast.
    if ((share == SHARE_EXTEND || share == SHARE_WINDOW) &&
        LevelRefusesSource(Engine().receiverSoftwareLevel.load(), share)) {
      mainWindow.Post(UWM_RECEIVER_TOO_OLD);
      return;
    }
    if (Engine().extendActive.load() == 1 && !WaitForSecondOutput()) return;
    if (!BackOffAfterEmptyRun(emptyRuns)) return;
    if (auto run = Hooks().newCaptureRun) run();
    mainWindow.Post(UWM_CAPTURE_SOURCE, static_cast<uintptr_t>(share));
    recorder.run = 1;
    if (stopRequest != 0) {  // StopCasting came between the test above and run = 1
      recorder.StopRun();
      return;
    }
    runPictures_ = 0;
    const int result = recorder.CaptureLoop();
    if (stopRequest != 0) return;
    emptyRuns = result == CAPTURE_SIZE_CHANGED && runPictures_.load() == 0 ? emptyRuns + 1 : 0;
    if (result == CAPTURE_NO_CONVERTER) {  // out of threads: the cast ends as a failed one
      mainWindow.Post(UWM_STOP_CASTING, 1);
      return;
    }
    if (result == CAPTURE_EXTEND_CHANGED) extendRetries = 0;  // a new start for the monitor
    if (result == CAPTURE_SIZE_CHANGED || result == CAPTURE_EXTEND_CHANGED) continue;
    if (result == CAPTURE_NO_MONITOR && share == SHARE_EXTEND) {
      if (++extendRetries <= kExtendRetries) continue;
      mainWindow.Post(UWM_STOP_CASTING, 1);
      extendRetries = 0;
    }
    return;
  }
}

void CastSession::FinishCast() {
  mainWindow.Post(UWM_CAST_ENDED);
  pipeline_.CloseEncoder();
  castState = CAST_IDLE;
  if (auto panel = PanelClient(); panel && panel->connected()) {
    panel->Send(MSG_CAST_STOPPED, nullptr, 0);
  }
  if (auto dongle = Dongle()) dongle->SendCastStop(castStopFlag);
  StopAudioThread();
  formatSent = 0;
}

void CastSession::SetCaptureSize(int width, int height) {
  screenRecorder->SetConfiguredSize(width < 1 ? 1920 : width, height < 1 ? 1080 : height);
}

void CastSession::SetResolutionPreset(int width, int height, int preset, int frameRateStep) {
  Engine().currentPreset = preset;
  const PresetPlan plan =
      PlanResolutionPreset(width, height, preset, frameRateStep, screenRecorder->Fps());
  if (plan.set_size) SetCaptureSize(plan.width, plan.height);
  screenRecorder->SetFps(plan.fps);
}

int CastSession::SendToReceiver(uint32_t type, const void* data, uint32_t length) {
  if (length > static_cast<uint32_t>(INT32_MAX)) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto size = static_cast<int32_t>(length);
  const int mode = transportMode.load();
  if (mode == TRANSPORT_NETWORK) {
    auto panel = PanelClient();
    if (!panel || type > 0xFFFF) return -1;
    return panel->Send(static_cast<uint16_t>(type), bytes, size);
  }
  // A dropped message sent nothing: 0, never a byte count.
  if (mode == TRANSPORT_DONGLE_DP && !DongleDpRelays(type)) return 0;
  auto dongle = Dongle();
  return dongle ? dongle->SendEnvelope(type, bytes, size) : -1;
}

int CastSession::SendAudio(uint16_t type, const uint8_t* data, size_t length) {
  if (length > static_cast<size_t>(INT32_MAX)) return -1;
  const auto size = static_cast<int32_t>(length);
  auto dongle = Dongle();
  const bool dongle_open = dongle && dongle->IsOpen();
  auto panel = PanelClient();
  if (type == MSG_AUDIO_FRAME) {
    if (dongle_open) return dongle->SendAudio(data, size);
    return panel ? panel->Send(type, data, size) : -1;
  }
  const int sent = panel ? panel->Send(type, data, size) : -1;
  if (dongle_open) dongle->SendEnvelope(type, data, size);
  return sent;
}

void CastSession::SetAudioEnabled(int on) {
  const int value = on != 0 ? 1 : 0;
  if (audioEnabled.exchange(value) == value) return;
  if (castState != CAST_ACTIVE) return;
  if (value != 0) {
    StartAudioThread(0);
  } else {
    StopAudioThread();
  }
}

void CastSession::StartAudioThread(int delayMs) {
  std::lock_guard<std::mutex> lock(audioLock_);
  if (audioEnabled == 0 || audioStarted_) return;
  auto start = Hooks().startAudio;
  if (!start) return;
  audioStarted_ = start(delayMs);
}

void CastSession::StopAudioThread() {
  std::lock_guard<std::mutex> lock(audioLock_);
  if (audioStarted_) {
    if (auto stop = Hooks().stopAudio) stop();
    audioStarted_ = false;
  }
}

}  // namespace tolvane

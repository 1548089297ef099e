#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sys/sync_event.h"
#include "engine/cast/cast_hooks.h"
#include "engine/cast/dongle_link.h"
#include "engine/cast/dongle_plug_worker.h"
#include "engine/base/engine_notifier.h"
#include "engine/base/engine_states.h"
#include "engine/cast/screen_recoder.h"
#include "engine/cast/video_pipeline.h"
#include "engine/displays/display_manager.h"
#include "link/hid_client.h"
#include "link/tv_client.h"
#include "platform/hid/hid_plug_monitor.h"

namespace tolvane {

class TcpClient;

// The one process-wide casting engine. The program owns exactly one (built in main's
// process globals, second after the virtual-monitor record); engine code reaches it
// through CastSession::Get() while it lives.
//
// Wiring (once, before the first cast): SetPanelClient with the panel client and
// mainWindow.Set with the window notifier; SetCastHooks hands in the audio, cursor and
// presentation threads. The panel dispatcher
// calls SignalFirstFrameAnswer on MSG_CAPTURE_SETTINGS and MSG_RECEIVER_LOCKED.
//
// Threads: StartCasting starts the cast thread, which runs capture runs; the recorder's
// converter thread runs the frame callback (VideoPipeline). Neither takes SessionLock,
// which StartCasting and StopCasting hold throughout.
class CastSession {
 public:
  static constexpr int kAudioDelayMs = 500;
  static constexpr int kSecondOutputPollMs = 50;
  // The longest the cast waits for the second-output wait to end (which itself gives up
  // after about 6 s); past it the monitor is looked for all the same.
  static constexpr int kSecondOutputLimitMs = 15000;
  // Runs that end with no picture for a source that cannot be read: from the second one
  // on, the next waits 250 ms, doubling up to 4 s.
  static constexpr int kRestartBackoffMs = 250;
  static constexpr int kRestartBackoffMaxMs = 4000;
  static constexpr int kExtendRetries = 3;
  // StopCasting waits this long for the cast thread; one still running is waited for
  // as long again by the next StartCasting, and joined by it or the destructor.
  static constexpr int kStopWaitMs = 5000;

  // `hid_transport` replaces hidapi (tests pass a fake dongle).
  explicit CastSession(std::shared_ptr<HidTransport> hid_transport = nullptr);
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  // The live instance, or nullptr before construction and after destruction.
  static CastSession* Get();

  // Start-up's single choice of the transport mode.
  void SetInitialTransportMode(int mode) { transportMode = mode; }
  // A dongle status record: TransportMode only ever moves 1 -> 2.
  void OnDongleStatusDp(uint32_t dp) {
    transportMode = TransportModeAfterDongleStatus(transportMode.load(), dp);
  }

  // Starts a cast (flag goes into the dongle's cast-start notice). While a cast runs it
  // does nothing; in dongle-dp mode it starts only the presentation thread. When the cast
  // thread cannot start (none could be made, or the previous one still has not ended
  // after another kStopWaitMs) castState stays 0 and UWM_STOP_CASTING (1) tells the window.
  void StartCasting(int flag);
  // Stops a running cast; flag is copied into the stop notices. Safe when idle; returns
  // within about kStopWaitMs whatever the cast thread does, with castState 0.
  void StopCasting(int flag);

  // The upper bound of the cast picture; sides below 1 mean 1920 and 1080.
  void SetCaptureSize(int width, int height);
  // A capture preset from the panel (see resolution_preset.h); the encoder follows on
  // the next picture.
  void SetResolutionPreset(int width, int height, int preset, int frameRateStep);
  // One panel message by transport mode: the panel client, or a dongle envelope (in
  // dongle-dp mode only the types the dongle relays; others are dropped and give 0).
  // Else the link's result; -1 when there is no link.
  int SendToReceiver(uint32_t type, const void* data, uint32_t length);

  // The one audio switch (the settings' sound item, the share start): on or off, taking
  // effect at once while a cast runs and for the next cast otherwise.
  void SetAudioEnabled(int on);
  // Starts the audio thread after delayMs, when audio is on and none was started.
  void StartAudioThread(int delayMs);
  // Stops and joins the audio thread when one was started; the format goes out again.
  void StopAudioThread();
  // The audio thread's sender: the format to the panel and, when one is open, to the
  // dongle as an envelope; each frame to an open dongle, else to the panel.
  int SendAudio(uint16_t type, const uint8_t* data, size_t length);

  // The panel answered the video format (MSG_CAPTURE_SETTINGS, MSG_RECEIVER_LOCKED, or
  // the dongle's relay of them). Any thread.
  void SignalFirstFrameAnswer() { pipeline_.SignalAnswer(); }
  // For the cursor thread: waits until the cast's capture delivered its first picture;
  // false on time-out or when the cast stops first.
  bool WaitForCaptureStarted(std::chrono::milliseconds timeout);

  // The process's one panel client; the session casts through it unless a test puts
  // another link in with SetPanelClient.
  const std::shared_ptr<TVClient> tvClient = std::make_shared<TVClient>();
  void SetPanelClient(std::shared_ptr<TcpClient> client);
  std::shared_ptr<TcpClient> PanelClient() const;
  // The dongle as the cast sees it: hidClient unless a test puts another link in.
  void SetDongleLink(std::shared_ptr<DongleLink> link);
  std::shared_ptr<DongleLink> Dongle() const;
  // The audio, cursor and presentation threads of a cast come from the owner (the
  // program hands in CastCompanions' hooks); without hooks a cast sends pictures only.
  void SetCastHooks(CastHooks hooks);

  // Called by the frame callback.
  void StartPresentationThread();
  void NoteCaptureStarted();

  const VideoPipeline& pipeline() const { return pipeline_; }

  // Serialises StartCasting and StopCasting (and the BYOM camera's released flag).
  std::mutex SessionLock;

  std::atomic<int> transportMode{TRANSPORT_NETWORK};
  std::atomic<int> castState{CAST_IDLE};
  std::atomic<uint8_t> stopRequest{0};
  std::atomic<uint8_t> castStartFlag{0};
  std::atomic<uint8_t> castStopFlag{0};
  // 1 once this cast's video format went out; 0 asks for the handshake again.
  std::atomic<uint8_t> formatSent{0};
  std::atomic<int> audioEnabled{1};
  std::atomic<int> extendRetries{0};
  // Set when a panel touch is injected; the cursor thread consumes it.
  std::atomic<uint8_t> touchInjected{0};
  // Dongle-dp: 1 when the desktop is extended (touches then map onto the extended side);
  // set by the dongle's cast-start notice, read by the touch injection.
  std::atomic<int> panelMapping{0};
  NotifierSlot mainWindow;

  // --- USB dongle ---------------------------------------------------------------
  // Starts the dongle's TCP side channel towards settings::DongleLink(). Called once
  // from the entry point, never from a constructor; it dials only while the HID link
  // is open.
  void StartDongleSideChannel();
  // Asks the plug thread for a pass (device change, heartbeat seeing the dongle gone).
  void StartDonglePlugThread();
  // One plug pass on the calling thread: after 1 s, a vanished dongle stops the cast,
  // closes the link and posts UWM_DONGLE_REMOVED; a new one is opened, greeted after
  // 100 ms and announced with UWM_DONGLE_ATTACHED.
  void DonglePlugThread();
  // Watches udev for hidraw changes and calls OnDongleDeviceChange on each.
  bool WatchDongleDevices();
  // A hidraw device came (`arrived`) or went: asks for a plug pass and tells the device
  // change hook. Called on the plug monitor's thread.
  void OnDongleDeviceChange(bool arrived);
  // Who else hears of device changes (the windows' device-change message); empty: nobody.
  // Called on the plug monitor's thread; set it before WatchDongleDevices or clear it
  // before what it uses goes.
  void SetDeviceChangeHook(std::function<void(bool arrived)> hook);
  // Cast notices for the dongle; in TRANSPORT_DONGLE_DP the PC encodes nothing, so
  // these also move the cast state and the touch panel mapping.
  int SendDongleCastStart(uint8_t flag, uint32_t width, uint32_t height);
  int SendDongleCastStop(uint8_t flag);
  // Dongle-dp: panelMapping from whether the desktop is extended; at cast start and on
  // display changes.
  void UpdatePanelMapping();
  // Whether the desktop is extended (the display manager's answer; tests replace it).
  std::function<bool()> desktopExtended = [] { return Displays().IsDesktopExtended(); };

 private:
  CastHooks Hooks() const;
  void CastThread();
  void RunCaptures();
  bool WaitForSecondOutput();
  // Cast thread: the pause before the next run after `emptyRuns` runs in a row gave no
  // picture; false when the cast stops meanwhile.
  bool BackOffAfterEmptyRun(int emptyRuns);
  void FinishCast();
  // With SessionLock held.
  bool StartCastThread();
  bool JoinCastThread(std::chrono::milliseconds limit);
  void StopCastWorkers();

  VideoPipeline pipeline_{*this};

 public:
  // After the pipeline: the recorder's converter calls into it.
  std::unique_ptr<ScreenRecoder> screenRecorder;

 private:
  mutable std::mutex linksMutex_;
  std::shared_ptr<TcpClient> panel_;
  std::shared_ptr<DongleLink> dongle_;
  CastHooks hooks_;

  std::thread castThread_;
  std::mutex castDoneMutex_;
  std::condition_variable castDone_;
  bool castThreadDone_ = true;

  std::mutex audioLock_;
  bool audioStarted_ = false;

  std::mutex presentationLock_;
  bool presentationStarted_ = false;

  std::atomic<bool> captureStartedNoted_{false};
  // Pictures the current capture run handed to the frame callback.
  std::atomic<int> runPictures_{0};
  SyncEvent captureStarted_;

 public:
  HidClient hidClient;

 private:
  DonglePlugWorker plugWorker_;
  HidPlugMonitor plugMonitor_;
  std::mutex deviceChangeMutex_;
  std::function<void(bool arrived)> deviceChangeHook_;
};

}  // namespace tolvane

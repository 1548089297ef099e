#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/window_engine.h"
#include "engine/byom/byom_bridges.h"
#include "engine/byom/byom_speaker_setup.h"
#include "engine/byom/media_speaker_playback.h"
#include "engine/cast/cast_session.h"
#include "engine/companions/cast_companions.h"
#include "engine/displays/display_manager.h"
#include "engine/dongle/dongle_command_handlers.h"
#include "engine/input/desktop_injection_geometry.h"
#include "engine/input/input_injector.h"
#include "engine/panel/panel_dispatcher.h"
#include "engine/reverse/reverse_audio.h"
#include "engine/reverse/reverse_pipeline.h"
#include "engine/reverse/yuv_player.h"
#include "link/device_registry.h"
#include "link/lan_discovery.h"
#include "platform/audio/pulse_media_speaker.h"
#include "platform/sys/elevated_runner.h"
#include "platform/x11/evdi_monitor.h"
#include "services/device_install_guard.h"
#include "services/driver_install_worker.h"
#include "services/driver_installer.h"

namespace tolvane {

// The program's one composition root: builds every engine part, wires them together and
// tears them down in reverse, each stopped and joined before what it uses goes. The
// windows see it only as a WindowEngine.
class EngineHost : public WindowEngine {
 public:
  // What differs between the program and a test of the whole host.
  struct Options {
    // null: hidapi.
    std::shared_ptr<HidTransport> hidTransport;
    // The BYOM devices; null: the system's.
    std::function<std::unique_ptr<VirtualCamera>()> makeCamera;
    std::function<std::unique_ptr<VirtualMic>()> makeMic;
    // The display configuration; null: XRandR on $DISPLAY.
    std::shared_ptr<DisplayConfig> displayConfig;
    // The injector for a geometry; null: this desktop's (uinput or XTest).
    std::function<std::unique_ptr<InputInjector>(InjectionGeometrySource*)> makeInjector;
    // The BYOM speaker set-up's probes and reinstalls; null: this system's devices and
    // the driver installer.
    std::function<ByomSpeakerSetup::Hooks()> speakerSetup;
    // The dongle's first status without `dp` and no virtual monitor output: remove and
    // reinstall the monitor driver. null: the driver installer.
    std::function<void()> installMonitorDriver;
    // What the driver installer elevates with, and the helper it runs; null and empty:
    // pkexec and the installed helper.
    std::shared_ptr<ElevatedRunner> elevation;
    std::string deviceHelperPath;
    // Where the kernel modules and devices are looked for before root is asked for, and
    // where a refusal is remembered; defaults: this system's and the user's own records.
    DeviceInstallPlaces devicePlaces;
    // libevdi for the evdi virtual monitor; null: the system's, when installed.
    EvdiMonitor::LoadLibrary evdiLibrary;
    // How often "BYOM-Media" is looked for to be made again (a sound server that
    // restarted took it away).
    std::chrono::milliseconds mediaSpeakerKeepPeriod = audio::PulseMediaSpeaker::kKeepPeriod;
    // The connection "BYOM-Media" is played and the user's picks watched on; null: the
    // session's sound server.
    MediaSpeakerPlayback::Connect mediaPlaybackConnect;
  };

  EngineHost();
  explicit EngineHost(Options options);
  ~EngineHost() override;
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // The host of this process while it lives, else nullptr.
  static EngineHost* Get();

  // Ends every engine thread; the destructor calls it too. Idempotent.
  void Shutdown();

  // --- WindowEngine ----------------------------------------------------------------
  void SetMainWindow(std::shared_ptr<EngineNotifier> window) override;
  int TransportMode() const override;
  uint32_t AppVersion() const override;
  bool StartDiscovery(std::function<void()> on_update) override;
  void StopDiscovery() override;
  std::vector<DiscoveredDevice> Devices() const override;
  void ConnectToDevice(const sockaddr_in& address) override;
  int SendToPanel(uint16_t type, const std::vector<uint8_t>& payload) override;
  int SendDongleCommand(uint8_t command, const std::vector<uint8_t>& payload) override;
  bool ConnectToAddress(const std::string& ipv4) override;
  bool ConnectByCode(const std::string& code) override;
  void Disconnect() override;
  bool PanelConnected() const override;
  sockaddr_in ConnectedAddress() const override;
  std::u16string PanelCastingCode() const override;
  std::vector<PanelListing> Panels() const override;
  bool ParsePanelAddress(const std::string& text, sockaddr_in* out) const override;
  bool FindDeviceByCode(const std::string& code, sockaddr_in* out) const override;
  bool HasLocalPrefixes() const override;
  std::vector<sockaddr_in> DecodeCastingCode(const std::string& code) const override;
  bool ConnectPending() const override;
  bool PanelSessionUp() const override;
  void OnPanelConnectionChanged() override;
  void SetCaptureSize(int width, int height) override;
  void ApplyCaptureSettings(const std::vector<uint8_t>& record) override;
  void StopReverseAudio() override;
  void EndReverseProjection() override;
  int ReverseControlState() const override;
  int ReceiverLevel() const override;
  void SetExpectedCode(const std::u16string& code) override;
  void SetStrictCode(bool strict) override;
  bool IsDeviceAuthorised(const sockaddr_in& address) const override;
  void RememberCode(const sockaddr_in& address, const std::u16string& code) override;
  bool RememberedCode(const sockaddr_in& address, std::u16string* code) const override;
  void ForgetRememberedCode(const sockaddr_in& address) override;
  void SetDemandedCode(const sockaddr_in& address, const std::u16string& code) override;
  void StartSharing(int flag) override;
  void StopSharing(int flag) override;
  int CastState() const override;
  void SetShareType(int type, unsigned long window) override;
  int ShareType() const override;
  void SetAudioEnabled(bool on) override;
  bool AudioEnabled() const override;
  void RepeatVideoFormat() override;
  bool StartReverseProjection() override;
  void StopReverseProjection() override;
  bool ReverseProjectionActive() const override;
  bool ViewerShown() const override;
  void SetViewerShown(bool shown) override;
  void SetRefusalTipHandler(std::function<void(const char* string_id)> handler) override;
  void StartByomSetup() override;
  void CloseByomSetup() override;
  void OnViewerSound(bool on) override;
  bool EnableVirtualMonitor(bool enable) override;
  bool FindVirtualMonitor() override;
  void StartSecondOutputWait() override;
  bool ExtendDesktop() override;
  void SetExtendActive(bool active) override;
  bool IsDesktopExtended() override;
  void OnDisplayChange() override;
  DongleController* Dongle() override { return dongle_.get(); }
  int DongleDp() const override { return dongle_ != nullptr ? dongle_->Dp() : 0; }
  void RegisterDongleHandlers() override;
  void RemoveDongleStatusHandler() override;
  void StartDonglePlugThread() override;

  // --- For start-up and the services ---------------------------------------------
  CastSession& session() { return *session_; }
  DisplayManager& displays() { return *displays_; }
  ByomBridges& byom() { return *byom_; }
  // Removes and reinstalls one virtual driver. The BYOM speaker is the program's own and
  // is made at once; the others ask for the administrator's password on the install
  // worker (only where the helper can succeed), and this returns without waiting for them.
  void ReinstallDriver(DriverKind kind);
  // Tests: waits, up to `limit`, until the BYOM set-up has run to its end and the driver
  // installations asked for have run; false when the limit passed first.
  bool WaitForDeviceSetup(std::chrono::milliseconds limit);

 private:
  PanelDispatchTarget DispatchTarget();
  ViewerHooks Viewer();
  ByomSpeakerSetup::Hooks SpeakerSetupHooks();
  int Send(uint16_t type, const uint8_t* data, size_t size);
  void Connect(const sockaddr_in& address);
  DongleHooks MakeDongleHooks();
  void StopDongle();
  // The X connection is lost: the process's last words (XConnectionLoss).
  void GiveSoundBackBeforeDisplayLossExit();
  // On the install worker.
  void RunDriverInstall(DriverKind kind, const std::atomic<bool>& stop);
  bool MakeMediaSpeaker();
  void OnUserPick(const std::string& sink, bool mediaStays = false);
  static bool RepairSound();

  const Options options_;
  // The start-up repair found no sound server: the BYOM set-up runs it once one answers.
  std::atomic<bool> soundRepairPending_{false};
  // Construction order; the destructor takes them down in reverse.
  std::unique_ptr<DisplayManager> displays_;
  std::shared_ptr<ElevatedRunner> elevation_;
  std::unique_ptr<EvdiMonitor> evdiMonitor_;
  std::unique_ptr<DriverInstallWorker> installs_;
  std::unique_ptr<MediaSpeakerPlayback> mediaPlayback_;
  std::mutex mediaSpeakerMutex_;
  std::unique_ptr<audio::PulseMediaSpeaker> mediaSpeaker_;
  bool mediaSpeakerClosed_ = false;
  std::unique_ptr<CastSession> session_;
  std::unique_ptr<CastCompanions> companions_;
  std::unique_ptr<DesktopInjectionGeometry> geometry_;
  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<ReverseAudio> reverseAudio_;
  std::unique_ptr<ReversePipeline> reverse_;
  std::unique_ptr<ByomBridges> byom_;
  std::unique_ptr<PanelDispatcher> dispatcher_;
  std::unique_ptr<LanDiscovery> discovery_;
  // Replaced on the UI thread; the lock is for the sound threads that tell it the user's
  // picks.
  std::mutex speakerSetupMutex_;
  std::unique_ptr<ByomSpeakerSetup> speakerSetup_;
  std::unique_ptr<DongleController> dongle_;
  std::unique_ptr<DongleCommandHandlers> dongleHandlers_;

  mutable std::mutex tipMutex_;
  std::function<void(const char*)> refusalTip_;
  bool shutDown_ = false;
};

}  // namespace tolvane

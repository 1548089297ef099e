#include "app/engine_host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "app/app_utilities.h"
#include "app/panel_dispatch_wiring.h"
#include "engine/input/desktop_input.h"
#include "engine/reverse/yuv_player.h"
#include "link/capture_settings_record.h"
#include "link/casting_code.h"
#include "link/local_prefix_list.h"
#include "link/msg_types.h"
#include "platform/sys/utf16_text.h"
#include "platform/audio/pcm_out.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/sys/settings.h"
#include "platform/sys/trace.h"
#include "platform/x11/primary_screen.h"
#include "platform/x11/x_connection_loss.h"
#include "platform/x11/xrandr_display_config.h"

namespace tolvane {
namespace {

std::atomic<EngineHost*> g_host{nullptr};

sockaddr_in PanelAddress(in_addr ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = ip;
  address.sin_port = htons(settings::PanelPort());
  return address;
}

// The screen the viewer opens on. The decoder scales every picture to the viewer size from
// it, so the window shows the pictures as they come, box-filtered once.
PictureSize PrimaryScreenSize() {
  const ScreenExtent screen = QueryPrimaryScreenSize();
  return {screen.width, screen.height};
}

}  // namespace

EngineHost::EngineHost() : EngineHost(Options()) {}

EngineHost::EngineHost(Options options)
    : options_(std::move(options)),
      elevation_(options_.elevation ? options_.elevation : std::make_shared<ElevatedRunner>()) {
  soundRepairPending_ = !RepairSound();
  const std::shared_ptr<DisplayConfig> displayConfig =
      options_.displayConfig ? options_.displayConfig : std::make_shared<XRandrDisplayConfig>();
  displays_ = std::make_unique<DisplayManager>(displayConfig, settings::VirtualMonitorOutput());
  InstallDisplays(displays_.get());
  evdiMonitor_ = std::make_unique<EvdiMonitor>(
      options_.evdiLibrary ? options_.evdiLibrary : EvdiMonitor::LoadLibrary(LoadEvdiLibrary),
      displayConfig);
  mediaPlayback_ = std::make_unique<MediaSpeakerPlayback>(options_.mediaPlaybackConnect);
  mediaPlayback_->SetPickHook([this](const std::string& sink) { OnUserPick(sink); });
  installs_ = std::make_unique<DriverInstallWorker>(
      [this](DriverKind kind, const std::atomic<bool>& stop) { RunDriverInstall(kind, stop); },
      [runner = elevation_] { runner->Cancel(); });

  session_ = std::make_unique<CastSession>(options_.hidTransport);
  companions_ = std::make_unique<CastCompanions>(*session_);
  session_->SetCastHooks(companions_->Hooks());
  companions_->SetByomCarryHook(
      [playback = mediaPlayback_.get()](bool carrying) { playback->SetCastCarrying(carrying); });
  companions_->SetUserPickHook(
      [this](const std::string& sink, bool mediaStays) { OnUserPick(sink, mediaStays); });
  companions_->SetUserHoldsHook([this](const std::string& sink) {
    std::lock_guard<std::mutex> lock(speakerSetupMutex_);
    return speakerSetup_ && speakerSetup_->HoldsUserPick(sink);
  });

  geometry_ = std::make_unique<DesktopInjectionGeometry>(*session_->screenRecorder, *displays_);
  injector_ = options_.makeInjector ? options_.makeInjector(geometry_.get())
                                    : CreateDesktopInputInjector(geometry_.get());

  reverseAudio_ = std::make_unique<ReverseAudio>([] { return CreatePulsePcmOut("panel sound"); });
  ReversePipeline::Hooks reverse;
  reverse.send = [this](uint16_t type, const uint8_t* d, size_t n) { return Send(type, d, n); };
  reverse.makeSink = ViewerSinkFactory(Viewer());
  reverse.primaryScreen = PrimaryScreenSize;
  reverse.castState = &session_->castState;
  reverse_ = std::make_unique<ReversePipeline>(reverse);

  ByomHooks byom;
  byom.send = reverse.send;
  byom.mainWindow = &session_->mainWindow;
  TVClient* client = session_->tvClient.get();
  byom.panelConnected = [client] { return client->panel_connected(); };
  if (options_.makeCamera) byom.makeCamera = options_.makeCamera;
  if (options_.makeMic) byom.makeMic = options_.makeMic;
  byom_ = std::make_unique<ByomBridges>(byom);

  dispatcher_ = std::make_unique<PanelDispatcher>(*session_->tvClient, session_->mainWindow,
                                                  DispatchTarget());
  discovery_ = std::make_unique<LanDiscovery>();
  dongle_ = std::make_unique<DongleController>(session_->hidClient, MakeDongleHooks());
  dongleHandlers_ = std::make_unique<DongleCommandHandlers>(*dongle_);
  g_host = this;
  XConnectionLoss::SetLastWords([this] { GiveSoundBackBeforeDisplayLossExit(); });
}

EngineHost::~EngineHost() {
  Shutdown();
  EngineHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
}

EngineHost* EngineHost::Get() { return g_host.load(); }

// Reverse order of construction: nothing that still runs may reach a part that went.
void EngineHost::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Waits for last words being said: they use the parts that go below.
  XConnectionLoss::SetLastWords(nullptr);
  // A password prompt still up is dismissed: the program's end waits for no one.
  installs_->Stop();
  evdiMonitor_->Disconnect();
  discovery_->Stop();
  CloseByomSetup();
  {
    std::lock_guard<std::mutex> lock(mediaSpeakerMutex_);
    mediaSpeakerClosed_ = true;
    if (mediaSpeaker_) mediaSpeaker_->Close();
  }
  session_->StopCasting(0);
  StopDongle();
  // The panel link first: its receive thread is what calls the dispatcher and the rest.
  dispatcher_.reset();
  byom_->Shutdown();
  reverse_->StopReverseProjection();
  reverseAudio_->StopAudioPlayback();
  session_->SetCastHooks({});
  companions_.reset();
  session_->mainWindow.Clear();
  displays_->StopSecondOutputWait();
  mediaPlayback_->Stop();
  // The engine's threads have ended: nothing may find this host's displays once it goes.
  UninstallDisplays(displays_.get());
}

PanelDispatchTarget EngineHost::DispatchTarget() {
  PanelDispatchTarget target;
  AttachCastSession(target, *session_);
  AttachReverseProjection(target, *reverse_, *reverseAudio_);
  AttachInputInjector(target, *injector_);
  AttachByomBridges(target, *byom_);
  target.showRefusalTip = [this](uint32_t reason) {
    std::lock_guard<std::mutex> lock(tipMutex_);
    if (refusalTip_) refusalTip_(RefusalTipStringId(reason));
  };
  return target;
}

ViewerHooks EngineHost::Viewer() {
  ViewerHooks viewer;
  viewer.link.send = [this](uint16_t type, const uint8_t* d, size_t n) { return Send(type, d, n); };
  viewer.link.post = [this](unsigned message) { session_->mainWindow.Post(message); };
  viewer.primaryScreen = PrimaryScreenSize;  // one size for the window and its pictures
  viewer.presence = [playback = mediaPlayback_.get()](bool open) { playback->SetViewerOpen(open); };
  return viewer;
}

int EngineHost::Send(uint16_t type, const uint8_t* data, size_t size) {
  return session_->SendToReceiver(type, data, static_cast<uint32_t>(size));
}

int EngineHost::SendToPanel(uint16_t type, const std::vector<uint8_t>& payload) {
  return Send(type, payload.data(), payload.size());
}

int EngineHost::SendDongleCommand(uint8_t command, const std::vector<uint8_t>& payload) {
  if (payload.size() > 0xFFFF) return -1;
  return session_->hidClient.Send(command, payload.data(), static_cast<int>(payload.size()));
}

void EngineHost::SetMainWindow(std::shared_ptr<EngineNotifier> window) {
  session_->mainWindow.Set(std::move(window));
}

int EngineHost::TransportMode() const { return session_->transportMode.load(); }

uint32_t EngineHost::AppVersion() const { return GetAppVersion(); }

bool EngineHost::StartDiscovery(std::function<void()> on_update) {
  // The window hears of the registry only when its list changed.
  return discovery_->Start([on_update = std::move(on_update)](const DiscoveredDevice* d) {
    if (DeviceRegistry::Instance().UpdateDiscoveredDevice(d) && on_update) on_update();
  });
}

void EngineHost::StopDiscovery() { discovery_->Stop(); }

std::vector<DiscoveredDevice> EngineHost::Devices() const {
  std::vector<DiscoveredDevice> devices = DeviceRegistry::Instance().CopyDevices();
  SortDiscoveredDevices(devices);
  return devices;
}

void EngineHost::Connect(const sockaddr_in& address) {
  TVClient& client = *session_->tvClient;
  session_->StopCasting(0);
  client.Close(true);
  client.ConnectAsync(address);
}

void EngineHost::ConnectToDevice(const sockaddr_in& address) { Connect(address); }

bool EngineHost::ConnectToAddress(const std::string& ipv4) {
  in_addr ip{};
  if (!ParseIPv4(utf16::FromUtf8(ipv4), ip)) return false;
  Connect(PanelAddress(ip));
  return true;
}

bool EngineHost::ConnectByCode(const std::string& code) {
  const std::u16string text = utf16::FromUtf8(code);
  sockaddr_in address{};
  if (DeviceRegistry::Instance().FindDeviceByCode(text, address)) {
    Connect(address);
    return true;
  }
  for (const std::string& prefix : LocalPrefixList::Instance().Copy()) {
    in_addr ip{};
    if (!::tolvane::DecodeCastingCode(prefix, text, ip)) continue;
    Connect(PanelAddress(ip));
    return true;
  }
  return false;
}

void EngineHost::Disconnect() {
  session_->StopCasting(0);
  reverse_->StopReverseProjection();
  reverseAudio_->StopAudioPlayback();
  session_->tvClient->Close(true);
}

bool EngineHost::PanelConnected() const { return session_->tvClient->connected(); }

sockaddr_in EngineHost::ConnectedAddress() const {
  return session_->tvClient->connected_address();
}

std::u16string EngineHost::PanelCastingCode() const { return session_->tvClient->casting_code(); }

std::vector<PanelListing> EngineHost::Panels() const {
  std::vector<PanelListing> out;
  for (const DiscoveredDevice& d : Devices()) {
    out.push_back({d.address, utf16::ToUtf8(d.addressText), utf16::ToUtf8(d.name)});
  }
  return out;
}

bool EngineHost::ParsePanelAddress(const std::string& text, sockaddr_in* out) const {
  in_addr ip{};
  if (!ParseIPv4(utf16::FromUtf8(text), ip)) return false;
  *out = PanelAddress(ip);
  return true;
}

bool EngineHost::FindDeviceByCode(const std::string& code, sockaddr_in* out) const {
  return DeviceRegistry::Instance().FindDeviceByCode(utf16::FromUtf8(code), *out);
}

bool EngineHost::HasLocalPrefixes() const { return !LocalPrefixList::Instance().Empty(); }

std::vector<sockaddr_in> EngineHost::DecodeCastingCode(const std::string& code) const {
  const std::u16string text = utf16::FromUtf8(code);
  std::vector<sockaddr_in> out;
  for (const std::string& prefix : LocalPrefixList::Instance().Copy()) {
    in_addr ip{};
    if (::tolvane::DecodeCastingCode(prefix, text, ip)) out.push_back(PanelAddress(ip));
  }
  return out;
}

bool EngineHost::ConnectPending() const { return session_->tvClient->ConnectPending(); }

bool EngineHost::PanelSessionUp() const { return session_->tvClient->panel_connected(); }

void EngineHost::OnPanelConnectionChanged() {
  byom_->OnPanelConnectionChanged();
  DeviceRegistry::Instance().SetStrict(false);
}

void EngineHost::SetCaptureSize(int width, int height) {
  session_->screenRecorder->SetConfiguredSize(width, height);
  session_->screenRecorder->UpdateOutputSize();
}

void EngineHost::ApplyCaptureSettings(const std::vector<uint8_t>& record) {
  const CaptureSettingsRecord r = ParseCaptureSettingsRecord(record.data(), record.size());
  session_->SetResolutionPreset(r.width, r.height, r.preset, r.rate);
}

void EngineHost::StopReverseAudio() { reverseAudio_->StopAudioPlayback(); }

void EngineHost::EndReverseProjection() {
  reverse_->StopReverseProjection();
  reverseAudio_->StopAudioPlayback();
}

int EngineHost::ReverseControlState() const { return Engine().reverseControlState.load(); }

int EngineHost::ReceiverLevel() const { return Engine().receiverSoftwareLevel.load(); }

void EngineHost::SetExpectedCode(const std::u16string& code) {
  DeviceRegistry::Instance().SetExpectedCode(code);
}

void EngineHost::SetStrictCode(bool strict) { DeviceRegistry::Instance().SetStrict(strict); }

bool EngineHost::IsDeviceAuthorised(const sockaddr_in& address) const {
  return DeviceRegistry::Instance().IsDeviceAuthorised(address);
}

void EngineHost::RememberCode(const sockaddr_in& address, const std::u16string& code) {
  DeviceRegistry::Instance().RememberDeviceCode(address, code);
}

bool EngineHost::RememberedCode(const sockaddr_in& address, std::u16string* code) const {
  const std::optional<std::u16string> remembered =
      DeviceRegistry::Instance().RememberedCode(address);
  if (!remembered) return false;
  if (code != nullptr) *code = *remembered;
  return true;
}

void EngineHost::ForgetRememberedCode(const sockaddr_in& address) {
  DeviceRegistry::Instance().ForgetRememberedCode(address);
}

void EngineHost::SetDemandedCode(const sockaddr_in& address, const std::u16string& code) {
  DeviceRegistry::Instance().SetDemandedCode(address, code);
}

void EngineHost::StartSharing(int flag) { session_->StartCasting(flag); }

void EngineHost::StopSharing(int flag) { session_->StopCasting(flag); }

int EngineHost::CastState() const { return session_->castState.load(); }

void EngineHost::SetShareType(int type, unsigned long window) {
  SetShareTypeGlobal(type, window);
}

int EngineHost::ShareType() const { return Engine().shareType.load(); }

void EngineHost::SetAudioEnabled(bool on) { session_->SetAudioEnabled(on ? 1 : 0); }

bool EngineHost::AudioEnabled() const { return session_->audioEnabled.load() != 0; }

void EngineHost::RepeatVideoFormat() { session_->formatSent = 0; }

bool EngineHost::StartReverseProjection() {
  if (!PanelConnected() && TransportMode() == TRANSPORT_NETWORK) return false;
  return Send(MSG_REVERSE_START, nullptr, 0) >= 0;
}

void EngineHost::StopReverseProjection() {
  if (PanelConnected() || TransportMode() != TRANSPORT_NETWORK) Send(MSG_REVERSE_STOP, nullptr, 0);
}

bool EngineHost::ReverseProjectionActive() const { return reverse_->Active(); }

bool EngineHost::ViewerShown() const { return Engine().viewerShown.load() != 0; }

void EngineHost::SetViewerShown(bool shown) { Engine().viewerShown = shown ? 1 : 0; }

void EngineHost::SetRefusalTipHandler(std::function<void(const char*)> handler) {
  std::lock_guard<std::mutex> lock(tipMutex_);
  refusalTip_ = std::move(handler);
}

// What a run that died, or ended while the sound server hung, left on the server is put
// back first, newest first: the private cast sink (its streams and the default go back to
// the default the cast began on, "BYOM-Media" while the window had made it so), then the
// switch to "BYOM-Media". False when there is a record and no sound server answers yet.
bool EngineHost::RepairSound() {
  const std::string castRecord = audio::PrivateCastSink::DefaultRecordFile();
  const std::string speakerRecord = ByomSpeakerSetup::DefaultStateFile();
  const auto exists = [](const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
  };
  if (!exists(castRecord) && !exists(speakerRecord)) return true;
  if (!audio::PulseServer().Connect("Tolvane")) return false;
  std::string castLostTo;
  audio::PrivateCastSink::RepairAfterCrash(castRecord, &castLostTo);
  ByomSpeakerSetup::RepairAfterCrash(speakerRecord, castLostTo);
  return true;
}

ByomSpeakerSetup::Hooks EngineHost::SpeakerSetupHooks() {
  if (options_.speakerSetup) return options_.speakerSetup();
  ByomSpeakerSetup::Hooks hooks;
  hooks.probeAudio = ByomSpeakerSetup::ProbeMediaSinkDevice;
  LoopbackCamera::Places camera;
  camera.classDir = options_.devicePlaces.modules.sysDir + "/class/video4linux";
  camera.devDir = options_.devicePlaces.devDir;
  hooks.probeCamera = [camera] { return ByomSpeakerSetup::ProbeCameraDeviceIn(camera); };
  hooks.reinstallAudio = [this] { ReinstallDriver(DriverKind::kAudio); };
  hooks.reinstallCamera = [this] { ReinstallDriver(DriverKind::kCamera); };
  return hooks;
}

void EngineHost::StartByomSetup() {
  // Without its playback "BYOM-Media" would be a default that nobody hears: the user's
  // speaker stays the default then.
  if (!mediaPlayback_->Start()) {
    Trace("byom set-up: not started, the default speaker stays\n");
    return;
  }
  if (!speakerSetup_) {
    ByomSpeakerSetup::Hooks hooks = SpeakerSetupHooks();
    // "BYOM-Media" plays on the user's speaker from the switch on.
    hooks.chosen = [playback = mediaPlayback_.get()](const SpeakerChoice& choice) {
      playback->Choose(choice);
    };
    // A start before the sound server: its repair comes before the switch.
    hooks.serverAnswered = [this] {
      if (soundRepairPending_.exchange(false)) RepairSound();
    };
    std::lock_guard<std::mutex> lock(speakerSetupMutex_);
    speakerSetup_ = std::make_unique<ByomSpeakerSetup>(std::move(hooks));
  }
  speakerSetup_->Start();
}

// The playback's thread and the cast's audio thread see the user's choices of speaker.
void EngineHost::OnUserPick(const std::string& sink, bool mediaStays) {
  std::lock_guard<std::mutex> lock(speakerSetupMutex_);
  if (speakerSetup_) speakerSetup_->UserPicked(sink, mediaStays);
}

// The playback stops before the user's speaker comes back: it would otherwise set
// "BYOM-Media" again after a restart of the sound server, with no record left to undo it.
// The set-up is out of the sound threads' reach before that: a pick told after the
// playback's end would start it again.
void EngineHost::CloseByomSetup() {
  mediaPlayback_->LookOnceMore();
  std::unique_ptr<ByomSpeakerSetup> setup;
  {
    std::lock_guard<std::mutex> lock(speakerSetupMutex_);
    setup = std::move(speakerSetup_);
  }
  mediaPlayback_->Choose({});
  if (setup) setup->Close();
}

void EngineHost::OnViewerSound(bool on) {
  mediaPlayback_->SetViewerSound(on);
  if (!speakerSetup_) return;
  if (on) {
    speakerSetup_->RestoreUserSpeaker();
  } else {
    speakerSetup_->UseMediaSpeaker();
  }
}

bool EngineHost::EnableVirtualMonitor(bool enable) {
  const bool ok = displays_->EnableVirtualMonitor(enable);
  OnDisplayChange();
  return ok;
}

bool EngineHost::FindVirtualMonitor() { return displays_->FindVirtualMonitor(); }

void EngineHost::StartSecondOutputWait() { displays_->StartSecondOutputWait(); }

bool EngineHost::ExtendDesktop() {
  const bool ok = displays_->ExtendDesktop();
  OnDisplayChange();
  return ok;
}

void EngineHost::SetExtendActive(bool active) { Engine().extendActive = active ? 1 : 0; }

bool EngineHost::IsDesktopExtended() { return displays_->IsDesktopExtended(); }

void EngineHost::OnDisplayChange() {
  geometry_->Refresh();
  int width = 0, height = 0;
  if (displays_->ScreenSize(&width, &height)) injector_->SetDesktopSize(width, height);
  session_->UpdatePanelMapping();
  session_->screenRecorder->UpdateOutputSize();
}

bool EngineHost::WaitForDeviceSetup(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  if (speakerSetup_ && !speakerSetup_->WaitUntilDone(end)) return false;
  while (!installs_->Idle()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void EngineHost::ReinstallDriver(DriverKind kind) {
  if (kind == DriverKind::kAudio) {
    MakeMediaSpeaker();
  } else {
    installs_->Request(kind);
  }
}

// The BYOM speaker needs no driver and no root rights: it is a sink the program makes on
// the sound server and keeps until it ends.
bool EngineHost::MakeMediaSpeaker() {
  std::lock_guard<std::mutex> lock(mediaSpeakerMutex_);
  if (mediaSpeakerClosed_) return false;
  if (!mediaSpeaker_) {
    mediaSpeaker_ = std::make_unique<audio::PulseMediaSpeaker>(audio::PulseMediaSpeaker::Names{},
                                                               options_.mediaSpeakerKeepPeriod);
  }
  return mediaSpeaker_->Open();
}

void EngineHost::RunDriverInstall(DriverKind kind, const std::atomic<bool>& stop) {
  const char* id = kind == DriverKind::kMonitor ? kMonitorHardwareId : kCameraHardwareId;
  DriverInstaller installer(id, *elevation_, options_.deviceHelperPath.empty()
                                               ? DeviceHelperPath()
                                               : options_.deviceHelperPath);
  DeviceInstallGuard(options_.devicePlaces).Install(installer, kind, &stop);
  // The module may have been loaded now, or at boot: our monitor goes on an evdi device
  // unless the server has a virtual output of its own.
  if (kind == DriverKind::kMonitor && !stop && !displays_->FindVirtualMonitorDevice()) {
    evdiMonitor_->Connect(&stop);
  }
}

// On a thread of its own, with the process's end a few seconds away. The thread that
// noticed the loss, and any other on X, may never come back: nothing here may join one
// that uses X or wait for the UI thread. So the cast's sound stops alone (its private sink
// gives the streams and the default back), its picture threads are left to the end; then
// the user's speaker comes back and "BYOM-Media" goes, as at a close.
void EngineHost::GiveSoundBackBeforeDisplayLossExit() {
  session_->audioEnabled = 0;  // no cast starts its sound again meanwhile
  session_->StopAudioThread();
  CloseByomSetup();
  mediaPlayback_->Stop();
  std::lock_guard<std::mutex> lock(mediaSpeakerMutex_);
  mediaSpeakerClosed_ = true;
  if (mediaSpeaker_) mediaSpeaker_->Close();
}

}  // namespace tolvane

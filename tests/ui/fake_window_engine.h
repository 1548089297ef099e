#pragma once

// A WindowEngine that records the calls the windows make, one line each, and answers
// from a few settable values. Its calls come from the UI thread, except Panels (the
// network window's tile loop), which reads under the lock.
#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ui/window_engine.h"
#include "link/device_registry.h"

namespace tolvane::test {

class FakeWindowEngine : public WindowEngine {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  int transportMode = TRANSPORT_NETWORK;
  // What the dongle's last status said of the display port.
  std::atomic<int> dongleDp{0};
  bool virtualMonitorFound = true;
  std::atomic<int> castState{0};

  // The panel link and the share flow's inputs; the casting codes live in a registry of
  // the fake's own. Set before the calls that read them.
  std::atomic<bool> connected{false};
  std::atomic<int> receiverLevel{kReceiverLevelStart};
  std::atomic<int> shareType{SHARE_MIRROR};
  std::atomic<bool> viewerShown{true};
  std::u16string castingCode;
  sockaddr_in address = Address("127.0.0.1");
  DeviceRegistry registry{[] { return uint64_t{0}; }};

  static sockaddr_in Address(const char* ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6666);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }

  // The device page's inputs.
  bool connectPending = false;
  bool sessionUp = false;
  int reverseControlState = 2;
  std::vector<std::pair<std::string, sockaddr_in>> codes;  // codes of discovered panels
  std::vector<sockaddr_in> decoded;  // what any unknown code decodes to

  static sockaddr_in Address(const std::string& ip, uint16_t port) {
    sockaddr_in a = Address(ip.c_str());
    a.sin_port = htons(port);
    return a;
  }
  static std::string Text(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
  }

  void SetMainWindow(std::shared_ptr<EngineNotifier>) override {}
  int TransportMode() const override { return transportMode; }
  int DongleDp() const override { return dongleDp.load(); }
  uint32_t AppVersion() const override { return 0x0100DA00; }
  bool StartDiscovery(std::function<void()> on_update) override {
    std::lock_guard<std::mutex> lock(mutex_);
    discoveryUpdate_ = std::move(on_update);
    return true;
  }
  // What discovery would do after a reply (any thread).
  void RunDiscoveryUpdate() {
    std::function<void()> update;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      update = discoveryUpdate_;
    }
    if (update) update();
  }
  void StopDiscovery() override {}
  std::vector<DiscoveredDevice> Devices() const override { return {}; }
  int SendToPanel(uint16_t type, const std::vector<uint8_t>& payload) override {
    Log("SendToPanel " + std::to_string(type) + Bytes(payload));
    return 0;
  }
  int SendDongleCommand(uint8_t command, const std::vector<uint8_t>& payload) override {
    Log("SendDongleCommand " + std::to_string(command) + Bytes(payload));
    return 0;
  }
  void ConnectToDevice(const sockaddr_in& address) override {
    Log("ConnectToDevice " + Text(address));
  }
  bool ConnectToAddress(const std::string&) override { return false; }
  bool ConnectByCode(const std::string&) override { return false; }
  void Disconnect() override { Log("Disconnect"); }
  bool PanelConnected() const override { return connected; }
  sockaddr_in ConnectedAddress() const override { return connected ? address : sockaddr_in{}; }
  std::u16string PanelCastingCode() const override { return castingCode; }
  int ReceiverLevel() const override { return receiverLevel; }
  void SetExpectedCode(const std::u16string& code) override { registry.SetExpectedCode(code); }
  void SetStrictCode(bool strict) override { registry.SetStrict(strict); }
  bool IsDeviceAuthorised(const sockaddr_in& a) const override {
    return registry.IsDeviceAuthorised(a);
  }
  void RememberCode(const sockaddr_in& a, const std::u16string& code) override {
    registry.RememberDeviceCode(a, code);
  }
  bool RememberedCode(const sockaddr_in& a, std::u16string* code) const override {
    auto remembered = registry.RememberedCode(a);
    if (remembered && code != nullptr) *code = *remembered;
    return remembered.has_value();
  }
  void ForgetRememberedCode(const sockaddr_in& a) override { registry.ForgetRememberedCode(a); }
  void SetDemandedCode(const sockaddr_in& a, const std::u16string& code) override {
    registry.SetDemandedCode(a, code);
  }
  // A start on a connected panel casts at once, as the session does.
  void StartSharing(int flag) override {
    Log("StartSharing " + std::to_string(flag));
    if (connected && castState == CAST_IDLE) castState = CAST_ACTIVE;
  }
  void StopSharing(int flag) override {
    Log("StopSharing " + std::to_string(flag));
    if (castState == CAST_ACTIVE) castState = CAST_IDLE;
  }
  void RepeatVideoFormat() override { Log("RepeatVideoFormat"); }
  std::vector<PanelListing> Panels() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return panels_;
  }
  void SetPanels(std::vector<PanelListing> panels) {
    std::lock_guard<std::mutex> lock(mutex_);
    panels_ = std::move(panels);
  }
  bool ParsePanelAddress(const std::string& text, sockaddr_in* out) const override {
    in_addr ip{};
    if (inet_pton(AF_INET, text.c_str(), &ip) != 1) return false;
    *out = Address(text, 6666);
    return true;
  }
  bool FindDeviceByCode(const std::string& code, sockaddr_in* out) const override {
    for (const auto& [known, address] : codes) {
      if (known == code) {
        *out = address;
        return true;
      }
    }
    return false;
  }
  bool HasLocalPrefixes() const override { return !decoded.empty(); }
  std::vector<sockaddr_in> DecodeCastingCode(const std::string&) const override { return decoded; }
  bool ConnectPending() const override { return connectPending; }
  bool PanelSessionUp() const override { return sessionUp; }
  void OnPanelConnectionChanged() override { Log("OnPanelConnectionChanged"); }
  void SetCaptureSize(int, int) override {}
  void ApplyCaptureSettings(const std::vector<uint8_t>& record) override {
    Log("ApplyCaptureSettings" + Bytes(record));
  }
  void StopReverseAudio() override { Log("StopReverseAudio"); }
  void EndReverseProjection() override { Log("EndReverseProjection"); }
  int ReverseControlState() const override { return reverseControlState; }
  int CastState() const override { return castState; }
  void SetShareType(int type, unsigned long window) override {
    Log("SetShareType " + std::to_string(type) + " " + std::to_string(window));
  }
  int ShareType() const override { return shareType; }
  void SetAudioEnabled(bool on) override { Log(std::string("SetAudioEnabled ") + (on ? "1" : "0")); }
  bool AudioEnabled() const override { return true; }
  bool StartReverseProjection() override {
    Log("StartReverseProjection");
    return connected;
  }
  void StopReverseProjection() override { Log("StopReverseProjection"); }
  bool ReverseProjectionActive() const override { return false; }
  bool ViewerShown() const override { return viewerShown; }
  void SetViewerShown(bool shown) override { viewerShown = shown; }
  void SetRefusalTipHandler(std::function<void(const char*)>) override {}
  void StartByomSetup() override {}
  void CloseByomSetup() override {}
  void OnViewerSound(bool on) override { Log(std::string("OnViewerSound ") + (on ? "1" : "0")); }
  bool EnableVirtualMonitor(bool enable) override {
    Log(std::string("EnableVirtualMonitor ") + (enable ? "1" : "0"));
    return true;
  }
  bool FindVirtualMonitor() override {
    Log("FindVirtualMonitor");
    return virtualMonitorFound;
  }
  void StartSecondOutputWait() override { Log("StartSecondOutputWait"); }
  bool ExtendDesktop() override {
    Log("ExtendDesktop");
    return true;
  }
  void SetExtendActive(bool active) override {
    Log(std::string("SetExtendActive ") + (active ? "1" : "0"));
  }
  bool IsDesktopExtended() override { return false; }
  void OnDisplayChange() override { Log("OnDisplayChange"); }

 private:
  static std::string Bytes(const std::vector<uint8_t>& payload) {
    std::string out;
    for (uint8_t b : payload) out += " " + std::to_string(b);
    return out;
  }
  void Log(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<PanelListing> panels_;
  std::function<void()> discoveryUpdate_;
};

}  // namespace tolvane::test

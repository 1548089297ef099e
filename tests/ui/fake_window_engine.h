#pragma once

// A WindowEngine that records the calls the windows make, one line each, and answers
// from a few settable values. Its calls come from the UI thread.
#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_engine.h"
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

  void SetMainWindow(std::shared_ptr<EngineNotifier>) override {}
  int TransportMode() const override { return transportMode; }
  uint32_t AppVersion() const override { return 0x0100DA00; }
  bool StartDiscovery() override { return true; }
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
  void ConnectToDevice(const sockaddr_in&) override {}
  bool ConnectToAddress(const std::string&) override { return false; }
  bool ConnectByCode(const std::string&) override { return false; }
  void Disconnect() override {}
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
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tolvane::test

#pragma once

// A WindowEngine that records the calls the windows make, one line each, and answers
// from a few settable values. Its calls come from the UI thread.
#include <mutex>
#include <string>
#include <vector>

#include "app/window_engine.h"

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
  int castState = 0;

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
  bool PanelConnected() const override { return false; }
  sockaddr_in ConnectedAddress() const override { return {}; }
  std::u16string PanelCastingCode() const override { return {}; }
  void StartSharing(int) override {}
  void StopSharing(int) override {}
  int CastState() const override { return castState; }
  void SetShareType(int type, unsigned long window) override {
    Log("SetShareType " + std::to_string(type) + " " + std::to_string(window));
  }
  int ShareType() const override { return 0; }
  void SetAudioEnabled(bool on) override { Log(std::string("SetAudioEnabled ") + (on ? "1" : "0")); }
  bool AudioEnabled() const override { return true; }
  bool StartReverseProjection() override { return false; }
  void StopReverseProjection() override {}
  bool ReverseProjectionActive() const override { return false; }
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

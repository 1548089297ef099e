#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/panel/panel_dispatch_target.h"

// Engine hooks for the panel dispatcher that record every call as text, e.g.
// "startReverse 1920 1080", "reverseVideo 100", "touch 16392 10 20 0 1 0". BYOM is not
// among them: the program's BYOM bridges attach on top (AttachByomBridges).
namespace tolvane::test {

class RecordingPanelTarget {
 public:
  std::atomic<const uint8_t*> lastReverseVideo{nullptr};

  PanelDispatchTarget Hooks() {
    PanelDispatchTarget t;
    t.startReverseProjection = [this](int32_t w, int32_t h) {
      Note("startReverse " + std::to_string(w) + " " + std::to_string(h));
    };
    t.createReverseAudio = [this] { Note("createReverseAudio"); };
    t.pushReverseVideo = [this](const uint8_t* d, size_t n) {
      lastReverseVideo = d;
      Note("reverseVideo " + std::to_string(n));
    };
    t.playReverseAudio = [this](const uint8_t*, size_t n) { Note("reverseAudio " + std::to_string(n)); };
    t.stopReverseProjection = [this] { Note("stopReverse"); };
    t.resendReverseRequest = [this] { Note("resendReverseRequest"); };
    t.showRefusalTip = [this](uint32_t reason) { Note("tip " + std::to_string(reason)); };
    t.signalFirstFrame = [this] { Note("firstFrame"); };
    t.panelTouch = [this](int type, const InputEventRecord& r) {
      Note("touch " + std::to_string(type) + " " + std::to_string(r.x) + " " + std::to_string(r.y) +
           " " + std::to_string(r.field3) + " " + std::to_string(r.index) + " " +
           std::to_string(r.field5));
    };
    t.panelKey = [this](uint32_t code) { Note("key " + std::to_string(code)); };
    t.storeDeviceCode = [this](const sockaddr_in& a, const std::u16string& code) {
      char ip[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
      Note(std::string("storeCode ") + ip + " " + std::string(code.begin(), code.end()));
    };
    return t;
  }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tolvane::test

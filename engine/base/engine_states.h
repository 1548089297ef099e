#pragma once

#include <atomic>
#include <cstdint>

// Engine-wide modes and flags. Each is one value of its own, read and written from many
// threads without a lock; no reader needs two of them to agree.
namespace tolvane {

enum TransportMode : int {
  TRANSPORT_NETWORK = 0,    // TcpClient (TCP or its UDP side channel)
  TRANSPORT_DONGLE = 1,     // HID envelopes through the USB dongle
  TRANSPORT_DONGLE_DP = 2,  // dongle with `dp` set: no video, a fixed subset of messages
};

enum CastState : int {
  CAST_IDLE = 0,
  CAST_ACTIVE = 1,
  CAST_REVERSE = 2,
};

// What is cast; the screen recorder's capture source is the same variable.
enum ShareType : int {
  SHARE_MIRROR = 0,  // the primary screen
  SHARE_EXTEND = 1,  // the virtual monitor of the extended desktop
  SHARE_WINDOW = 2,  // one top-level window
};
using CaptureSource = ShareType;

enum ReverseControlState : int {
  REVERSE_CONTROL_ALLOWED = 1,
  REVERSE_CONTROL_REVOKED = 2,
};

inline constexpr int kReceiverLevelStart = 4;
inline constexpr int kSecondOutputDone = 2;

// Nine byte flags fixed at start-up; only cameraFeature/micFeature (together) and
// byomEnabled (once) change at run time.
struct BuildSwitches {
  std::atomic<uint8_t> dongleEdition{0};
  std::atomic<uint8_t> extendSwitch{0};
  std::atomic<uint8_t> cameraFeature{0};
  std::atomic<uint8_t> micFeature{0};
  std::atomic<uint8_t> versionOverride2{0};
  std::atomic<uint8_t> versionOverride1{0};
  std::atomic<uint8_t> secondBrand{0};
  std::atomic<uint8_t> byomEnabled{0};
  std::atomic<uint8_t> softV1Layout{0};

  void SetByomFeatures(bool on) {
    cameraFeature = on ? 1 : 0;
    micFeature = on ? 1 : 0;
  }
};

// DongleStatusBits
inline constexpr uint8_t kDongleWritePending = 0x01;   // 5th+ pending HID write in a row
inline constexpr uint8_t kDongleReportsStale = 0x02;   // > 10000 ms since the last report

// Process-wide engine state (ShareType and friends). Trivially destructible values only,
// so the object is safe to read from any thread until the process ends.
struct EngineGlobals {
  std::atomic<int> shareType{SHARE_MIRROR};
  std::atomic<unsigned long> sourceWindow{0};  // X window of SHARE_WINDOW, 0 for none
  std::atomic<int> extendActive{0};
  std::atomic<int> secondOutputState{0};
  std::atomic<int> currentPreset{0};
  std::atomic<int> reverseControlState{REVERSE_CONTROL_REVOKED};
  // Set when the viewer showed a picture (or gave up waiting for one); the main windows
  // read and clear it.
  std::atomic<uint8_t> viewerShown{1};
  std::atomic<int> receiverSoftwareLevel{kReceiverLevelStart};
  std::atomic<uint8_t> dongleStatusBits{0};
  BuildSwitches buildSwitches;
};

EngineGlobals& Engine();

// --- Rules over these states ------------------------------------------------------

// MSG_RECEIVER_LEVEL: values 2..6 give levels 0..4; anything else keeps `current`.
int ReceiverLevelFromMessage(uint32_t value, int current);
// Levels 0 and 3 refuse the extended-monitor and window sources and reverse projection.
bool LevelRefusesSource(int level, int source);
bool LevelRefusesReverse(int level);
// Level 3 refuses every network share, whatever the source.
bool LevelRefusesEveryShare(int level);

// TransportMode only ever moves from 1 to 2: a dongle status with `dp` set.
int TransportModeAfterDongleStatus(int current, uint32_t dp);

// HID_CMD_SOURCE_KIND payload for a UWM_CAPTURE_SOURCE wParam: 0 for a window, else 1.
uint32_t SourceKindForCaptureSource(uintptr_t capture_source);

// The tip shown for a BYOM notice code (UWM_BYOM_TIP); nullptr when none is shown.
const char* ByomTipStringId(intptr_t code, int reverse_control_state);

// The user's choice of source: SHARE_MIRROR and SHARE_EXTEND clear the window handle, any
// other value is the window `window`; extendActive follows SHARE_EXTEND.
void SetShareTypeGlobal(int type, unsigned long window);

}  // namespace tolvane

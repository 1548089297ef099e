#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_notifier.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "engine/dongle/dongle_controller.h"
#include "link/discovered_device.h"
// The message and dongle command numbers windows send with SendToPanel and
// SendDongleCommand.
#include "link/dongle_commands.h"
#include "link/msg_types.h"

namespace tolvane {

// A discovered panel as the windows show it (UTF-8 texts).
struct PanelListing {
  sockaddr_in address{};  // where its discovery reply came from
  std::string addressText;
  std::string name;
};

// The engine as the windows see it: the commands a window issues and the state it
// reads. Window code includes this header and the kit, nothing deeper; the engine host
// in app/ implements it. Commands return at once (connecting, casting and reverse
// projection run on the engine's threads and report through UWM_* messages to the main
// window).
class WindowEngine {
 public:
  virtual ~WindowEngine() = default;

  // --- The main window -----------------------------------------------------------
  // Where the engine posts UWM_* messages; null clears it (the window is closing).
  virtual void SetMainWindow(std::shared_ptr<EngineNotifier> window) = 0;
  virtual int TransportMode() const = 0;
  // The program's version, packed major<<24 | minor<<16 | build<<8 | revision.
  virtual uint32_t AppVersion() const = 0;

  // --- Panels on the network -------------------------------------------------------
  // LAN discovery feeding the device registry; `on_update` (may be empty) runs on the
  // discovery thread after each change of the registry's list. False when discovery
  // runs already (one per process). Stop joins the thread.
  virtual bool StartDiscovery(std::function<void()> on_update) = 0;
  virtual void StopDiscovery() = 0;
  // The panels heard in the last 10 s, sorted as the tiles show them.
  virtual std::vector<DiscoveredDevice> Devices() const = 0;
  // A tile: the address and port the panel's discovery reply came from.
  virtual void ConnectToDevice(const sockaddr_in& address) = 0;
  // A message of `type` to the panel the way the transport mode reaches it (network: the
  // panel link; dongle: the dongle's envelope; dongle on the display port: only what the
  // dongle relays). Returns what the sender returned: < 0 when nothing could be sent.
  virtual int SendToPanel(uint16_t type, const std::vector<uint8_t>& payload) = 0;
  // A command to the dongle itself; < 0 while its link is closed.
  virtual int SendDongleCommand(uint8_t command, const std::vector<uint8_t>& payload) = 0;
  // A typed dotted IPv4 address, on the panel port; false when the text is no address.
  virtual bool ConnectToAddress(const std::string& ipv4) = 0;
  // A casting code decoded against this PC's networks, on the panel port; false when the
  // code decodes to no address.
  virtual bool ConnectByCode(const std::string& code) = 0;
  // Closes the panel link (ends a cast and reverse projection first).
  virtual void Disconnect() = 0;
  virtual bool PanelConnected() const = 0;
  virtual sockaddr_in ConnectedAddress() const = 0;
  // The code the connected panel demanded before it accepts a cast, if any.
  virtual std::u16string PanelCastingCode() const = 0;
  // The receiver software level (0..4) the panel announced.
  virtual int ReceiverLevel() const = 0;

  // --- Casting codes: what the share flow asks before a cast --------------------------
  // The code a panel must be answered with (empty: none demanded).
  virtual void SetExpectedCode(const std::u16string& code) = 0;
  // Set: a remembered code counts only when it equals the expected code.
  virtual void SetStrictCode(bool strict) = 0;
  virtual bool IsDeviceAuthorised(const sockaddr_in& address) const = 0;
  virtual void RememberCode(const sockaddr_in& address, const std::u16string& code) = 0;
  // The remembered code of the address; false when there is none.
  virtual bool RememberedCode(const sockaddr_in& address, std::u16string* code) const = 0;
  virtual void ForgetRememberedCode(const sockaddr_in& address) = 0;
  virtual void SetDemandedCode(const sockaddr_in& address, const std::u16string& code) = 0;

  // --- The network window's device page -------------------------------------------
  // The panels of Devices() as the tiles and the device line show them.
  virtual std::vector<PanelListing> Panels() const = 0;
  // A typed dotted IPv4 address on the panel port; false when the text is no address.
  virtual bool ParsePanelAddress(const std::string& text, sockaddr_in* out) const = 0;
  // The discovered panel announcing `code`; false when none does.
  virtual bool FindDeviceByCode(const std::string& code, sockaddr_in* out) const = 0;
  // Whether discovery has learnt any of this PC's address prefixes yet.
  virtual bool HasLocalPrefixes() const = 0;
  // The addresses (on the panel port) `code` stands for under each local prefix, in
  // prefix order; codes that decode under no prefix give none.
  virtual std::vector<sockaddr_in> DecodeCastingCode(const std::string& code) const = 0;
  // A connect started by ConnectToDevice has not ended yet.
  virtual bool ConnectPending() const = 0;
  // The panel answered the connection (its connected event has been handled).
  virtual bool PanelSessionUp() const = 0;
  // The panel connected or disconnected: the BYOM camera pipeline goes (under the camera's
  // own lock, so a camera frame arriving meanwhile is safe) and the code test is lenient.
  virtual void OnPanelConnectionChanged() = 0;
  // The size the cast is scaled into; the output size follows at once.
  virtual void SetCaptureSize(int width, int height) = 0;
  // UWM_CAPTURE_SETTINGS: the 20-byte record the message carried.
  virtual void ApplyCaptureSettings(const std::vector<uint8_t>& record) = 0;
  // The reverse projection's local side: its sound alone, or picture and sound.
  virtual void StopReverseAudio() = 0;
  virtual void EndReverseProjection() = 0;
  virtual int ReverseControlState() const = 0;

  // --- Casting --------------------------------------------------------------------
  virtual void StartSharing(int flag) = 0;
  virtual void StopSharing(int flag) = 0;
  virtual int CastState() const = 0;
  // What a cast shows: SHARE_MIRROR, SHARE_EXTEND or SHARE_WINDOW with its X window.
  virtual void SetShareType(int type, unsigned long window) = 0;
  virtual int ShareType() const = 0;
  // System sound with the cast; takes effect at once while a cast runs.
  virtual void SetAudioEnabled(bool on) = 0;
  virtual bool AudioEnabled() const = 0;
  // The next frame of the running cast repeats the first-frame handshake with the panel.
  virtual void RepeatVideoFormat() = 0;

  // --- Reverse projection ---------------------------------------------------------
  // Asks the panel for its screen (the panel answers with its size, which opens the
  // viewer, or refuses); false when no panel is connected.
  virtual bool StartReverseProjection() = 0;
  // Asks the panel to stop; its answer closes the viewer.
  virtual void StopReverseProjection() = 0;
  virtual bool ReverseProjectionActive() const = 0;
  // Set when the viewer showed its first picture (or gave up waiting); cleared by a
  // reverse request, so a second request waits for it.
  virtual bool ViewerShown() const = 0;
  virtual void SetViewerShown(bool shown) = 0;
  // Shown when the panel refuses reverse projection: the string id of the tip's text.
  // Called on the panel link's thread; the window posts to its UI thread.
  virtual void SetRefusalTipHandler(std::function<void(const char* string_id)> handler) = 0;

  // --- The BYOM speaker ------------------------------------------------------------
  // The main window's background set-up: "BYOM-Media" becomes the default speaker and
  // missing BYOM drivers are reinstalled. CloseByomSetup (the window closes) waits for it
  // and gives the user's speaker back.
  virtual void StartByomSetup() = 0;
  virtual void CloseByomSetup() = 0;
  // UWM_VIEWER_SOUND_ON (the user's speaker) and UWM_VIEWER_SOUND_OFF ("BYOM-Media").
  virtual void OnViewerSound(bool on) = 0;

  // --- Displays -------------------------------------------------------------------
  virtual bool EnableVirtualMonitor(bool enable) = 0;
  // Whether the virtual monitor is attached next to another display.
  virtual bool FindVirtualMonitor() = 0;
  // Starts the wait for a second display output (once per run; a cast of the extended
  // desktop begins only after it ended).
  virtual void StartSecondOutputWait() = 0;
  // Without a virtual monitor found: puts the virtual output beside the other screens when
  // the server has it (the user's own screens are never switched).
  virtual bool ExtendDesktop() = 0;
  // The extended-monitor choice is in force (the cast reads it).
  virtual void SetExtendActive(bool active) = 0;
  virtual bool IsDesktopExtended() = 0;
  // The monitor layout changed (the kit's WM_DISPLAYCHANGE).
  virtual void OnDisplayChange() = 0;

  // --- The dongle window ------------------------------------------------------------
  // The dongle's state and share decisions; null without a dongle engine.
  virtual DongleController* Dongle() { return nullptr; }
  // The `dp` field of the dongle's last status record (the dongle on the display port);
  // 0 without a dongle or before its first status.
  virtual int DongleDp() const { return 0; }
  // The dongle's command handlers with the link, and the status handler's removal first
  // when the window closes.
  virtual void RegisterDongleHandlers() {}
  virtual void RemoveDongleStatusHandler() {}
  // A plug pass one second from now (device changes, the window's start).
  virtual void StartDonglePlugThread() {}
};

}  // namespace tolvane

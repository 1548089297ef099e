#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Addresses the program dials or broadcasts to by default. Each is a setting with the
// designed default and an environment override, so that tests and manual runs can point
// them at loopback or at namespaces of their own:
//   TOLVANE_DONGLE_LINK=host:port        dongle side channel   (169.254.205.1:6666)
//   TOLVANE_DISCOVERY_BROADCAST=a.b.c.d  discovery broadcast   (255.255.255.255)
//   TOLVANE_DISCOVERY_PORT=n             discovery port        (6666)
//   TOLVANE_PANEL_PORT=n                 panel TCP port        (6666)
// and ones that are not addresses:
//   TOLVANE_CODE_ALPHABET=37 symbols     casting-code alphabet (kCodeAlphabet)
//   TOLVANE_VIRTUAL_MONITOR=name         RandR output of the virtual monitor (VIRTUAL1)
//   TOLVANE_PRESENTATION_PROGRAMS=a,b    slide-show programs   (kPresentationPrograms)
namespace tolvane {

struct Endpoint {
  std::string host;  // dotted IPv4
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// "a.b.c.d:port" with a valid IPv4 and a port 1..65535; anything else is nullopt.
std::optional<Endpoint> ParseEndpoint(const std::string& text);
// "1".."65535"; anything else is nullopt.
std::optional<uint16_t> ParsePort(const std::string& text);
bool IsDottedIPv4(const std::string& text);

namespace settings {

inline constexpr const char* kDongleLinkHost = "169.254.205.1";
inline constexpr uint16_t kDongleLinkPort = 6666;
inline constexpr const char* kDiscoveryBroadcast = "255.255.255.255";
inline constexpr uint16_t kDiscoveryPort = 6666;
inline constexpr uint16_t kPanelPort = 6666;
// The 37 symbols of the casting code, in value order. Panels that form their codes
// from another alphabet need TOLVANE_CODE_ALPHABET.
inline constexpr const char* kCodeAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.";
inline constexpr size_t kCodeAlphabetSize = 37;
// The name the intel Xorg driver gives its first virtual head.
inline constexpr const char* kVirtualMonitorOutput = "VIRTUAL1";
// Programs whose full-screen window in front is reported to the panel as a slide show.
inline constexpr const char* kPresentationPrograms = "powerpnt.exe,wpp.exe,soffice.bin";

// Each reads its variable on every call; a malformed value is ignored (with a trace)
// and the default is used.
Endpoint DongleLink();
std::string DiscoveryBroadcast();
uint16_t DiscoveryPort();
uint16_t PanelPort();
// 37 distinct printable ASCII symbols; any other override is ignored.
std::string CodeAlphabet();
// Compared with output names exactly, letter case included.
std::string VirtualMonitorOutput();
// The comma-separated program names, empty entries dropped.
std::vector<std::string> PresentationPrograms();

}  // namespace settings
}  // namespace tolvane

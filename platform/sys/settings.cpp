/*
 * Parses addresses and ports, and reads each setting from its environment variable on every call.
 * A setting falls back to the header's default when its variable is unset, empty or malformed. Env
 * treats an empty value like an unset one, so setting a variable to "" restores the default. The
 * parsers ParsePort, IsDottedIPv4 and ParseEndpoint only look at the text they are given.
 */
#include "platform/sys/settings.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "platform/sys/trace.h"

namespace tolvane {

bool IsDottedIPv4(const std::string& text) {
  in_addr addr{};
  // inet_pton with AF_INET accepts only four dotted decimal parts, so shorthand such as "1.2.3" or
  // text after the address returns 0.
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
  // Five digits reach at most 99999, so value cannot overflow. Leading zeros count toward the
  // five: "06666" gives 6666, but "006666" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // "0" and "65536".."99999" pass the digit check but are not ports.
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  Endpoint ep{text.substr(0, colon), 0};
  const auto port = ParsePort(text.substr(colon + 1));
  if (!port || !IsDottedIPv4(ep.host)) return std::nullopt;
  ep.port = *port;
  return ep;
}

namespace settings {
namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

uint16_t PortSetting(const char* name, uint16_t fallback) {
  const char* v = Env(name);
  if (v == nullptr) return fallback;
  if (auto port = ParsePort(v)) return *port;
  // Only the variable's name is traced, never its value.
  Trace("settings: ignoring malformed %s", name);
  return fallback;
}

}  // namespace

Endpoint DongleLink() {
  if (const char* v = Env("TOLVANE_DONGLE_LINK")) {
    if (auto ep = ParseEndpoint(v)) return *ep;
    Trace("settings: ignoring malformed TOLVANE_DONGLE_LINK");
  }
  return Endpoint{kDongleLinkHost, kDongleLinkPort};
}

std::string DiscoveryBroadcast() {
  if (const char* v = Env("TOLVANE_DISCOVERY_BROADCAST")) {
    if (IsDottedIPv4(v)) return v;
    Trace("settings: ignoring malformed TOLVANE_DISCOVERY_BROADCAST");
  }
  return kDiscoveryBroadcast;
}

uint16_t DiscoveryPort() { return PortSetting("TOLVANE_DISCOVERY_PORT", kDiscoveryPort); }
uint16_t PanelPort() { return PortSetting("TOLVANE_PANEL_PORT", kPanelPort); }

std::string CodeAlphabet() {
  const char* v = Env("TOLVANE_CODE_ALPHABET");
  if (v == nullptr) return kCodeAlphabet;
  const std::string text(v);
  // The length must be exactly kCodeAlphabetSize. Each symbol must be non-space printable ASCII
  // and must first occur at its own index. For example, "00…" fails at index 1, because find
  // returns 0.
  bool ok = text.size() == kCodeAlphabetSize;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    ok = c > 0x20 && c < 0x7F && text.find(text[i]) == i;
  }
  if (ok) return text;
  Trace("settings: ignoring malformed TOLVANE_CODE_ALPHABET");
  return kCodeAlphabet;
}

std::string VirtualMonitorOutput() {
  const char* v = Env("TOLVANE_VIRTUAL_MONITOR");
  // Any non-empty value is taken as it stands, without checks.
  return v != nullptr ? v : kVirtualMonitorOutput;
}

std::vector<std::string> PresentationPrograms() {
  const char* v = Env("TOLVANE_PRESENTATION_PROGRAMS");
  const std::string text = v != nullptr ? v : kPresentationPrograms;
  std::vector<std::string> names;
  size_t start = 0;
  // The `<=` runs one last pass after a trailing comma, and that pass finds an empty piece and
  // adds nothing. Trace for "a,,b,": "a" is kept, the piece between the commas is dropped, "b" is
  // kept, and the final pass adds nothing. An empty text gives an empty vector.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace settings
}  // namespace tolvane

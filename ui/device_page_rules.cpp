#include "ui/device_page_rules.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

namespace tolvane {
namespace {
constexpr const char* kWideColon = "\xEF\xBC\x9A";  // U+FF1A
}  // namespace

int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t half = std::llabs(c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const int64_t q = (std::llabs(product) + half) / std::llabs(c);
  return static_cast<int>(negative ? -q : q);
}

DeviceTileLayout DeviceTileLayoutFor(size_t panels, int scale_percent) {
  if (panels == 0) return {};
  if (panels <= 3) return {DeviceTileList::kThree, 0};
  int height = static_cast<int>((panels + 3) / 4) * kDeviceTileRowHeight;
  if (scale_percent != 100 && scale_percent > 0) height = MulDiv(height, scale_percent, 100);
  return {DeviceTileList::kFour, height};
}

std::string FilterCodeText(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '.';
    if (allowed) continue;
    // A character of several bytes goes whole.
    size_t n = 1;
    while (i + n < out.size() && (static_cast<unsigned char>(out[i + n]) & 0xC0) == 0x80) ++n;
    out.erase(i, n);
    break;
  }
  return out;
}

std::string CodeInAlphabetCase(const std::string& text, const std::string& alphabet) {
  std::string out = text;
  for (char& c : out) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if ((!lower && !upper) || alphabet.find(c) != std::string::npos) continue;
    const char other = static_cast<char>(lower ? c - 'a' + 'A' : c - 'A' + 'a');
    if (alphabet.find(other) != std::string::npos) c = other;
  }
  return out;
}

std::string PanelName(const sockaddr_in& address, const std::vector<PanelListing>& panels) {
  for (const PanelListing& p : panels) {
    if (p.address.sin_addr.s_addr == address.sin_addr.s_addr) {
      return p.name + " (" + p.addressText + ")";
    }
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::string DeviceInfoLine(const std::string& connected_text, const sockaddr_in& address,
                           const std::vector<PanelListing>& panels) {
  for (const PanelListing& p : panels) {
    if (p.address.sin_addr.s_addr == address.sin_addr.s_addr) {
      return connected_text + kWideColon + p.name + "(" + p.addressText + ")";
    }
  }
  const uint32_t ip = ntohl(address.sin_addr.s_addr);  // first octet first
  return connected_text + "IP" + kWideColon + std::to_string(ip >> 24) + "." +
         std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) + "." +
         std::to_string(ip & 0xFF);
}

}  // namespace tolvane

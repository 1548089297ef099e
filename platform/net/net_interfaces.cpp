/*
 * Lists the machine's IPv4 addresses in two ways: by walking the kernel's interface list, and by
 * resolving the host name. Both clear `out` first and turn each address into dotted text through
 * Dotted, dropping any address that fails to format.
 */
#include "platform/net/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace tolvane {
namespace {

std::string Dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return {};
  return text;
}

bool IsLoopback(const in_addr& addr) { return (ntohl(addr.s_addr) >> 24) == 127; }

}  // namespace

bool ListLocalIPv4(std::vector<std::string>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (in->sin_addr.s_addr == INADDR_ANY) continue;
    std::string text = Dotted(in->sin_addr);
    if (!text.empty()) out.push_back(std::move(text));
  }
  freeifaddrs(list);
  return true;
}

bool ResolveHostIPv4(std::vector<std::string>& out) {
  out.clear();
  char host[256] = {};
  // The buffer is passed as one byte short, so the zeroed last byte keeps the name terminated even
  // when it is cut.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
    if (IsLoopback(in->sin_addr)) continue;
    std::string text = Dotted(in->sin_addr);
    // Several records can carry the same address, so each address is kept once, in first-seen
    // order.
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) {
      out.push_back(std::move(text));
    }
  }
  freeaddrinfo(found);
  return true;
}

}  // namespace tolvane

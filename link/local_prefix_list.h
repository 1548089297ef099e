#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

// The first octets of the PC's own IPv4 addresses ("192", "10", ...), each once, in the
// order found; the casting-code decoder tries each. Written by the discovery thread and
// read by the connect flow, so it hands out copies under its lock. It only grows.
class LocalPrefixList {
 public:
  static LocalPrefixList& Instance();

  // Adds the characters of `address` before its first dot, unless already listed.
  void AddFromAddress(const std::string& address);
  std::vector<std::string> Copy() const;
  bool Empty() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> prefixes_;
};

}  // namespace tolvane

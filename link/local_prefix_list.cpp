#include "link/local_prefix_list.h"

#include <algorithm>

namespace tolvane {

LocalPrefixList& LocalPrefixList::Instance() {
  static LocalPrefixList list;
  return list;
}

void LocalPrefixList::AddFromAddress(const std::string& address) {
  const std::string prefix = address.substr(0, address.find('.'));
  std::lock_guard<std::mutex> hold(lock_);
  if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end()) {
    prefixes_.push_back(prefix);
  }
}

std::vector<std::string> LocalPrefixList::Copy() const {
  std::lock_guard<std::mutex> hold(lock_);
  return prefixes_;
}

bool LocalPrefixList::Empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return prefixes_.empty();
}

}  // namespace tolvane

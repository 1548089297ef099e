#pragma once

#include <cstdio>
#include <string>

namespace tolvane::test {

// What `pactl list short <kind>` prints (kind: sinks, sources, source-outputs).
inline std::string PactlList(const std::string& kind) {
  std::string out;
  FILE* p = popen(("pactl list short " + kind).c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool PulseHasSource(const std::string& name) {
  return PactlList("sources").find("\t" + name + "\t") != std::string::npos;
}
inline bool PulseHasSink(const std::string& name) {
  return PactlList("sinks").find("\t" + name + "\t") != std::string::npos;
}

}  // namespace tolvane::test

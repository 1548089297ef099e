#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

struct KernelVersion {
  uint32_t major = 0, minor = 0, patch = 0;
};

// "6.18.2-arch1" -> {6, 18, 2}; missing numbers read as 0.
KernelVersion ParseKernelRelease(const std::string& release);
// The running kernel (uname), or all zero when uname fails.
KernelVersion RunningKernelVersion();

// PRETTY_NAME from the text of an os-release file; "" when absent. Quotes are removed.
std::string ParsePrettyName(const std::string& os_release_text);
// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), else "Linux".
std::string OsProductName();

// Whether the program runs as a 64-bit process.
constexpr bool Is64BitProcess() { return sizeof(void*) == 8; }

// Full path of the running executable (/proc/self/exe), or "" when unknown.
std::string ExecutablePath();

}  // namespace tolvane

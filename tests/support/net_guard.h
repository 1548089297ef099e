#pragma once

#include <sys/socket.h>

namespace tolvane::test {

inline constexpr int kNetGuardExitCode = 97;
bool IsForbiddenDestination(const sockaddr* addr, socklen_t len);

}  // namespace tolvane::test

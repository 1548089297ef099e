/*
 * Watches a netlink route socket for link and IPv4 address announcements, and lets a caller wait
 * for one of them or for a wake descriptor. A failed socket or bind leaves fd_ at -1, which poll
 * then skips, so waits can only time out or be woken.
 */
#include "platform/net/interface_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/trace.h"

namespace tolvane {

InterfaceWatch::InterfaceWatch() {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) {
    Trace("interfaces: no netlink socket (%d)", errno);
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Trace("interfaces: netlink bind failed (%d)", errno);
    close(fd_);
    fd_ = -1;
  }
}

InterfaceWatch::~InterfaceWatch() {
  if (fd_ >= 0) close(fd_);
}

// The content does not matter: any announcement means "list the addresses again".
void InterfaceWatch::Drain() {
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Reads until the queue is empty. EINTR retries, and any other result, EAGAIN included, stops.
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

InterfaceWatch::Wait InterfaceWatch::WaitForChange(int timeout_ms, int wake_fd) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int rc = poll(fds, 2, timeout_ms);  // negative descriptors are left out
  // A poll error is reported as a time-out.
  if (rc <= 0) return Wait::kTimeout;
  if ((fds[1].revents & POLLIN) != 0) return Wait::kWoken;
  if (fds[0].revents != 0) {
    Drain();
    return Wait::kChanged;
  }
  return Wait::kTimeout;
}

}  // namespace tolvane

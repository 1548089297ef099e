#include "platform/hid/hid_plug_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr int kBackoffMs = 500;

// A poll that keeps failing or a udev socket stuck in error would otherwise spin the
// thread; the pause still ends at once when Stop signals the wake descriptor.
void BackOff(int wake_fd) {
  pollfd fd = {wake_fd, POLLIN, 0};
  poll(&fd, 1, kBackoffMs);
}

}  // namespace

HidPlugMonitor::HidPlugMonitor(std::function<void(bool arrived)> on_change)
    : on_change_(std::move(on_change)) {}

HidPlugMonitor::~HidPlugMonitor() { Stop(); }

bool HidPlugMonitor::Start() {
  if (thread_.joinable()) return true;
  udev* u = udev_new();
  if (u == nullptr) return false;
  udev_monitor* mon = udev_monitor_new_from_netlink(u, "udev");
  udev_unref(u);  // the monitor keeps its own reference
  if (mon == nullptr) return false;
  if (udev_monitor_filter_add_match_subsystem_devtype(mon, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(mon) < 0) {
    udev_monitor_unref(mon);
    return false;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    udev_monitor_unref(mon);
    return false;
  }
  running_ = true;
  if (StartThread(thread_, [this, mon] { Run(udev_monitor_get_fd(mon), mon); }, "hid plug")) {
    return true;
  }
  running_ = false;
  udev_monitor_unref(mon);
  close(wake_fd_);
  wake_fd_ = -1;
  return false;
}

void HidPlugMonitor::Stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) Trace("hid plug monitor: wake failed");
  thread_.join();
  close(wake_fd_);
  wake_fd_ = -1;
}

void HidPlugMonitor::Run(int monitor_fd, void* monitor) {
  auto* mon = static_cast<udev_monitor*>(monitor);
  while (running_) {
    pollfd fds[2] = {{monitor_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) BackOff(wake_fd_);
      continue;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) BackOff(wake_fd_);  // error or hang-up without data
      continue;
    }
    udev_device* dev = udev_monitor_receive_device(mon);
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    const bool added = action != nullptr && std::strcmp(action, "add") == 0;
    const bool relevant = added || (action != nullptr && std::strcmp(action, "remove") == 0);
    udev_device_unref(dev);
    if (relevant && on_change_) on_change_(added);
  }
  udev_monitor_unref(mon);
}

}  // namespace tolvane

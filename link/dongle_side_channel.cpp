#include "link/dongle_side_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/byte_order.h"
#include "link/dongle_commands.h"
#include "link/dongle_records.h"
#include "platform/sys/monotonic_clock.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr int kPollMs = 200;  // how often blocking waits look at the stop flag

}  // namespace

DongleSideChannel::DongleSideChannel(Options options, Dispatch dispatch)
    : options_(std::move(options)), dispatch_(std::move(dispatch)) {}

DongleSideChannel::~DongleSideChannel() { Stop(); }

void DongleSideChannel::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  StartThread(thread_, [this] { Run(); }, "dongle side channel");  // refused: the HID link alone
}

void DongleSideChannel::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    stop_ = true;
  }
  sleep_cv_.notify_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) shutdown(fd_, SHUT_RDWR);
  }
  // A command handler may stop the channel from its own thread: that thread ends once
  // the handler returns and is joined by the owner's next Stop or the destructor.
  if (OnOwnThread()) return;
  thread_.join();
}

bool DongleSideChannel::OnOwnThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

bool DongleSideChannel::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

bool DongleSideChannel::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  sleep_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_;
}

void DongleSideChannel::Run() {
  while (!stop_) {
    if (options_.linkOpen && !options_.linkOpen()) {
      Sleep(options_.retryMs);
      continue;
    }
    const int fd = Connect();
    if (fd < 0) {
      Sleep(options_.retryMs);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd_ = fd;
      connected_ = true;
    }
    Trace("side channel: connected");
    ReadLoop(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown(fd, SHUT_RDWR);
      close(fd);
      fd_ = -1;
      connected_ = false;
    }
    Trace("side channel: connection dropped");
  }
}

// A non-blocking connect waited for in short steps, so Stop never waits on the
// kernel's connect time-out. Every socket that does not end up connected is closed.
int DongleSideChannel::Connect() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.target.port);
  if (inet_pton(AF_INET, options_.target.host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    for (int waited = 0; waited < options_.retryMs && !stop_; waited += kPollMs) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kPollMs) > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        break;
      }
    }
  }
  if (rc != 0 || stop_) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool DongleSideChannel::ReceiveExact(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    if (stop_) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void DongleSideChannel::ReadLoop(int fd) {
  receive_buffer_.resize(kDongleMessageCapacity);
  uint8_t head[kSideChannelHeaderSize];
  while (!stop_) {
    if (!ReceiveExact(fd, head, sizeof head)) return;
    const uint16_t magic = wire::ReadLe16(head);
    const uint16_t command = wire::ReadLe16(head + 2);
    const uint32_t length = wire::ReadLe32(head + 4);
    if (magic != kSideChannelMagic || length == 0 || length > kDongleMessageCapacity) {
      Trace("side channel: bad head (magic 0x%04x, length %u)", magic, length);
      return;
    }
    if (!ReceiveExact(fd, receive_buffer_.data(), length)) return;
    if (options_.linkOpen && !options_.linkOpen()) continue;  // nobody to act for
    if (dispatch_) dispatch_(command, receive_buffer_.data(), static_cast<int>(length));
  }
}

// Head and payload leave together from where they lie: a video frame is not copied
// behind its head first. A short send resumes where the kernel stopped, until the
// message's deadline: a peer that takes a little now and then cannot stretch it.
bool DongleSideChannel::SendAll(int fd, const uint8_t* head, const uint8_t* payload,
                                size_t length, uint64_t deadline_ms) {
  iovec parts[2] = {{const_cast<uint8_t*>(head), kSideChannelHeaderSize},
                    {const_cast<uint8_t*>(payload), length}};
  size_t first = 0;
  const size_t count = length > 0 ? 2 : 1;
  while (first < count) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = count - first;
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      const uint64_t now = MonotonicMillis();
      if (now >= deadline_ms) {
        Trace("side channel: send deadline passed");
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(deadline_ms - now)) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    auto done = static_cast<size_t>(n);
    while (first < count && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < count) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

bool DongleSideChannel::SendMessage(uint16_t command, const uint8_t* payload, uint32_t length) {
  if (length > kDongleMessageCapacity || (payload == nullptr && length > 0)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return false;
  uint8_t head[kSideChannelHeaderSize];
  WriteSideChannelHeader(head, command, payload, length);
  const uint64_t deadline =
      MonotonicMillis() + static_cast<uint64_t>(std::max(0, options_.sendTimeoutMs));
  if (SendAll(fd_, head, payload, length, deadline)) return true;
  // Part of a message may be in the stream: the peer would misframe all that follows.
  shutdown(fd_, SHUT_RDWR);
  connected_ = false;
  return false;
}

}  // namespace tolvane

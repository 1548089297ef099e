#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcp_socket.h"
#include "platform/sys/monotonic_clock.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_wake_fd{-1};

// Writes the byte the interrupted receive then reads.
void WriteOnSignal(int) {
  const uint8_t byte = 0x5A;
  [[maybe_unused]] const ssize_t n = write(g_wake_fd.load(), &byte, 1);
}

// Whether the thread sleeps in this system call right now.
bool BlockedIn(pid_t tid, long call) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == call;
}

// The link's sockets carry a receive time-out, which makes the kernel end a receive with
// EINTR on any signal, SA_RESTART or not. That is no failed receive.
TEST(TcpSocket, ASignalDuringAReceiveIsNoFailure) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  timeval guard{10, 0};  // only so that a broken test cannot hang
  ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
  g_wake_fd = fds[1];
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = WriteOnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<pid_t> tid{0};
  long result = 0;
  uint8_t byte = 0;
  std::thread receiver([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    result = net::ReceiveOnFd(fds[0], &byte, 1);
  });
  // Signal only once the receiver sleeps inside the receive, so the signal interrupts it.
  const uint64_t limit = MonotonicMillis() + 10000;
  while ((tid == 0 || !BlockedIn(tid, SYS_recvfrom)) && MonotonicMillis() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(BlockedIn(tid, SYS_recvfrom));
  syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR1);
  receiver.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(byte, 0x5A);

  sigaction(SIGUSR1, &previous, nullptr);
  g_wake_fd = -1;
  close(fds[0]);
  close(fds[1]);
}

TEST(TcpSocket, DeadlineAlreadyPastWritesNothingThatWouldWait) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const uint8_t small[10] = {};
  // What fits the buffer goes at once even at the deadline...
  EXPECT_EQ(net::SendAllOnFdBy(fds[0], small, sizeof small, MonotonicMillis()), 10);
  // ...what would have to wait does not.
  std::vector<uint8_t> big(8 << 20);
  EXPECT_EQ(net::SendAllOnFdBy(fds[0], big.data(), big.size(), MonotonicMillis()), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tolvane

#include "tests/support/net_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane {
namespace {

sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

TEST(NetGuard, ClassifiesLinkLocal) {
  for (const char* ip : {"169.254.205.1", "169.254.0.1", "169.254.255.255"}) {
    auto a = Addr(ip, 6666);
    EXPECT_TRUE(test::IsForbiddenDestination(reinterpret_cast<sockaddr*>(&a), sizeof a)) << ip;
  }
  for (const char* ip : {"127.0.0.1", "169.253.0.1", "169.255.0.1", "10.77.0.2"}) {
    auto a = Addr(ip, 6666);
    EXPECT_FALSE(test::IsForbiddenDestination(reinterpret_cast<sockaddr*>(&a), sizeof a)) << ip;
  }
}

// A dial to the dongle's default side-channel address ends the test program.
TEST(NetGuardDeathTest, DialToLinkLocalEndsTheTest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        auto a = Addr("169.254.205.1", 6666);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        _exit(0);
      },
      testing::ExitedWithCode(test::kNetGuardExitCode), "network guard");
  EXPECT_EXIT(
      {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        auto a = Addr("169.254.1.1", 6666);
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        _exit(0);
      },
      testing::ExitedWithCode(test::kNetGuardExitCode), "network guard");
}

}  // namespace
}  // namespace tolvane

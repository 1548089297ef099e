#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/msg_types.h"
#include "tests/support/panel_sim_process.h"
#include "link/tcp_client.h"
#include "platform/net/tcp_listener.h"

extern char** environ;

namespace tolvane {
namespace {

using namespace std::chrono_literals;

using test::ReadUntil;

TEST(PanelSimTest, LogsWhatThePcSendsAndKeepsTheLinkUp) {
  const std::string sim = test::PanelSimPath();
  if (access(sim.c_str(), X_OK) != 0) GTEST_SKIP() << "panel-sim not built";
  net::TcpListener probe;
  sockaddr_in a{};
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", 0, &a) && probe.Listen(a, 1));
  const std::string port = std::to_string(probe.port());
  probe.Close();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(sim.c_str()), const_cast<char*>(port.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string log;
  EXPECT_TRUE(ReadUntil(out[0], log, "listening", 10s)) << log;
  TcpClient::Options o;
  o.heartbeat_period_ms = 100;
  o.receive_timeout_ms = 100;
  o.max_failed_receives = 15;  // the simulator's heartbeat replies keep it alive
  TcpClient client([](TcpClient&, const LinkMessage&) {}, o);
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", static_cast<uint16_t>(std::stoi(port)), &a));
  ASSERT_TRUE(client.Connect(a));
  const uint8_t hello[176] = {};
  EXPECT_EQ(client.Send(MSG_HOST_HELLO, hello, sizeof hello), 200);
  EXPECT_TRUE(ReadUntil(out[0], log, "tcp type 0x0010 seq 0 link 0 fragments 1 bytes 176", 10s))
      << log;
  std::this_thread::sleep_for(2s);  // longer than 15 silent receives
  EXPECT_TRUE(client.connected());
  client.Close(true);
  EXPECT_TRUE(ReadUntil(out[0], log, "disconnected", 10s)) << log;

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
}

}  // namespace
}  // namespace tolvane

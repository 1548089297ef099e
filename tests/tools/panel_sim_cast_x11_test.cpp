#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/base/uwm.h"
#include "link/msg_types.h"
#include "tests/support/panel_sim_process.h"
#include "link/tcp_client.h"
#include "platform/net/tcp_listener.h"
#include "tests/support/recording_notifier.h"

extern char** environ;

// The client casts the test X server to tools/panel-sim, which decodes the cast and
// writes what it shows as a PNG: the one-machine demo, end to end.
namespace tolvane {
namespace {

using namespace std::chrono_literals;

using test::ReadUntil;

uint16_t FreePort() {
  net::TcpListener probe;
  sockaddr_in a{};
  if (!net::MakeAddress("127.0.0.1", 0, &a) || !probe.Listen(a, 1)) return 0;
  return probe.port();
}

TEST(PanelSimCastTest, DecodesTheCastAndWritesThePicture) {
  const std::string sim = test::PanelSimPath();
  if (access(sim.c_str(), X_OK) != 0) GTEST_SKIP() << "panel-sim not built";
  const std::string port = std::to_string(FreePort());
  const std::string png = "/tmp/panel-sim-" + std::to_string(getpid()) + ".png";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {sim, port, "--code", "K7Q2ZX", "--png", png, "--every", "1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string log;
  EXPECT_TRUE(ReadUntil(out[0], log, "casting code: K7Q2ZX", 10s)) << log;

  CastSession session;
  session.SetCastHooks({});  // picture only: the sound server belongs to the audio tests
  std::atomic<bool> code_demanded{false};
  auto client = std::make_shared<TcpClient>([&](TcpClient& c, const LinkMessage& m) {
    if (m.event && m.type == MSG_DISCONNECTED) c.Close(false);
    if (!m.event && m.type == MSG_SCREEN_CODE && m.length == 6 &&
        std::string(reinterpret_cast<const char*>(m.data), 6) == "K7Q2ZX") {
      code_demanded = true;
    }
    if (!m.event && m.type == MSG_CAPTURE_SETTINGS) session.SignalFirstFrameAnswer();
  });
  sockaddr_in a{};
  ASSERT_TRUE(net::MakeAddress("127.0.0.1", static_cast<uint16_t>(std::stoi(port)), &a));
  ASSERT_TRUE(client->Connect(a));
  session.SetPanelClient(client);
  auto notifier = std::make_shared<test::RecordingNotifier>();
  session.mainWindow.Set(notifier);
  session.SetCaptureSize(640, 360);
  session.StartCasting(0);

  EXPECT_TRUE(ReadUntil(out[0], log, "picture written", 20s)) << log;
  EXPECT_NE(log.find("size 640x180"), std::string::npos) << log;
  EXPECT_EQ(log.find("decoded 0 "), std::string::npos) << log;
  EXPECT_TRUE(code_demanded.load());
  EXPECT_EQ(notifier->Count(UWM_RECEIVER_NOT_READY), 0u);
  session.StopCasting(0);
  EXPECT_TRUE(ReadUntil(out[0], log, "type 0x2007", 10s)) << "the cast-stopped notice: " << log;
  client->Close(true);

  std::ifstream file(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  const std::string probe_cmd = "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                png + " 2>/dev/null";
  std::string probed;
  if (FILE* p = popen(probe_cmd.c_str(), "r")) {
    char line[128];
    while (fgets(line, sizeof line, p) != nullptr) probed += line;
    pclose(p);
  }
  EXPECT_EQ(probed, "640,180\n") << "a picture ffprobe reads at the cast size";
  unlink(png.c_str());

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
}

}  // namespace
}  // namespace tolvane

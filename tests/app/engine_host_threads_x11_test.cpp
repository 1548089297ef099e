// The engine host as the windows reach it, in a child process whose threads the system
// refuses: what each start the windows ask for does then, and that none of them leaves
// anything behind that keeps it from working once threads come back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/engine_host.h"
#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "platform/net/tcp_listener.h"
#include "platform/net/tcp_socket.h"
#include "tests/app/quiet_host_options.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/test_values.h"
#include "tests/support/threads_refused.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Refused, a connect (a tile's click, a typed address, a code) is told to the window as a
// failed connect and leaves none pending; discovery reports that it did not start; the
// wait for the second output ends at once. Allowed again, each of them works.
TEST(EngineHostThreads, RefusedStartsAreToldAndLeaveNothingBehind) {
  const int rc = test::RunInChild([] {
    char dir[] = "/tmp/tolvane-threads-XXXXXX";
    if (mkdtemp(dir) == nullptr || chmod(dir, 0777) != 0) return 1;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    net::TcpListener panel;
    sockaddr_in address{};
    if (!net::MakeAddress("127.0.0.1", 0, &address) || !panel.Listen(address, 4)) return 1;
    if (!net::MakeAddress("127.0.0.1", panel.port(), &address)) return 1;
    // Discovery asks loopback only, on a port of its own.
    setenv("TOLVANE_DISCOVERY_BROADCAST", "127.0.0.1", 1);
    setenv("TOLVANE_DISCOVERY_PORT", std::to_string(panel.port()).c_str(), 1);
    Engine().secondOutputState = 0;
    EngineHost host(test::QuietHostOptions());
    WindowEngine& engine = host;
    auto window = std::make_shared<test::RecordingNotifier>();
    engine.SetMainWindow(window);

    if (!test::RefuseThreads()) return test::kThreadsNotRefused;
    engine.ConnectToDevice(address);
    if (window->WaitFor(UWM_CONNECT_FAILED, 5s).message != UWM_CONNECT_FAILED) return 2;
    if (engine.ConnectPending() || engine.PanelConnected()) return 3;
    if (engine.StartDiscovery(nullptr)) return 4;
    engine.StartSecondOutputWait();
    if (Engine().secondOutputState.load() != kSecondOutputDone) return 5;

    if (!test::AllowThreads()) return 1;
    if (!engine.StartDiscovery(nullptr)) return 6;
    engine.StopDiscovery();
    Engine().secondOutputState = 0;
    engine.StartSecondOutputWait();
    if (!test::Eventually([] { return Engine().secondOutputState.load() == kSecondOutputDone; }))
      return 7;
    engine.ConnectToDevice(address);
    net::TcpSocket accepted = panel.Accept(5000);
    if (!accepted.valid()) return 8;
    if (!test::Eventually([&] { return engine.PanelConnected(); })) return 8;
    if (window->Count(UWM_CONNECT_FAILED) != 1) return 9;
    host.Shutdown();
    return 0;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: set-up, 2: the connect's failure untold, 3: a connect left pending, "
                      "4: discovery said it started, 5: the output wait left open, "
                      "6: discovery held back, 7: the output wait held back, "
                      "8: no connect once allowed, 9: failures told twice, -1: the child died";
}

}  // namespace
}  // namespace tolvane

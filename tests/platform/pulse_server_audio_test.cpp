#include "platform/audio/pulse_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sink_monitor_capture.h"
#include "tests/support/private_sound_server.h"

// Against the private sound server of the test run: "speakers" (the default) and
// "byom_media".
namespace tolvane {
namespace {

constexpr const char* kSpeakers = "speakers";
constexpr const char* kByom = "byom_media";

// Sound clients that connect and leave, over and over, until destroyed: what a desktop
// sees as programs start sounds.
class JoiningClients {
 public:
  explicit JoiningClients(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) {
          audio::PulseServer client;
          client.Connect("tolvane-test-joiner");
        }
      });
    }
  }
  ~JoiningClients() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  JoiningClients(const JoiningClients&) = delete;
  JoiningClients& operator=(const JoiningClients&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// PipeWire does not tell the clients already connected of a default that changed while
// another client was joining. Each switch still succeeds and the default reads right.
TEST(PulseServerTest, DefaultSwitchesHoldWhileOtherClientsJoin) {
  audio::PulseServer server;
  ASSERT_TRUE(server.Connect("tolvane-test-control"));
  {
    JoiningClients joiners(3);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      const std::string want = i % 2 == 0 ? kByom : kSpeakers;
      ASSERT_TRUE(server.SetDefaultSink(want));
      EXPECT_EQ(audio::PulseServer::CurrentDefaultSinkName(), want);
    }
  }
  EXPECT_TRUE(server.SetDefaultSink(kSpeakers));
}

// Against a sound server of the test's own (of the run's kind) that stops answering: every
// request, a recording being set up and a new connection return, each on a connection made
// before the server hung, which is dropped; once the server answers again, so does a new
// connection.
TEST(PulseServerTest, NoWaitOutlastsItsDeadlineWhenTheServerHangs) {
  using namespace std::chrono_literals;
  test::PrivateSoundServer server(test::PrivateSoundServer::KindOfTheRun());
  ASSERT_TRUE(server.Start());
  test::ScopedEnv pulse("PULSE_SERVER", server.Address());
  struct Case {
    const char* what;
    std::function<void(audio::PulseServer&)> call;
    bool dropsItsConnection = true;
  };
  const std::vector<Case> cases = {
      {"ListSinks", [](audio::PulseServer& s) { EXPECT_TRUE(s.ListSinks().empty()); }},
      {"ListSinkInputs", [](audio::PulseServer& s) { EXPECT_TRUE(s.ListSinkInputs().empty()); }},
      {"ListSources", [](audio::PulseServer& s) { EXPECT_TRUE(s.ListSources().empty()); }},
      {"ListSourceOutputs", [](audio::PulseServer& s) { EXPECT_FALSE(s.ListSourceOutputs()); }},
      {"ListModules", [](audio::PulseServer& s) { EXPECT_FALSE(s.ListModules()); }},
      {"DefaultSinkName", [](audio::PulseServer& s) { EXPECT_EQ(s.DefaultSinkName(), ""); }},
      {"SetDefaultSink", [](audio::PulseServer& s) { EXPECT_FALSE(s.SetDefaultSink("private")); }},
      {"SetSinkMute", [](audio::PulseServer& s) { EXPECT_FALSE(s.SetSinkMute("private", true)); }},
      {"SuspendSink", [](audio::PulseServer& s) { EXPECT_FALSE(s.SuspendSink("private", true)); }},
      {"MoveSinkInput", [](audio::PulseServer& s) { EXPECT_FALSE(s.MoveSinkInput(1, "private")); }},
      {"LoadModule",
       [](audio::PulseServer& s) {
         EXPECT_EQ(s.LoadModule("module-null-sink", "sink_name=x"), -1);
       }},
      {"UnloadModule", [](audio::PulseServer& s) { EXPECT_FALSE(s.UnloadModule(1)); }},
      {"WaitUntil",
       [](audio::PulseServer& s) {
         EXPECT_FALSE(s.WaitUntil([&] { return s.ListSinks().size() > 9; }));
       }},
      {"a recording",
       [](audio::PulseServer& s) {
         audio::SinkMonitorCapture capture(s);
         EXPECT_FALSE(capture.Open("private.monitor", {48000, 2}));
       }},
      {"a new connection",
       [](audio::PulseServer&) {
         audio::PulseServer fresh;
         EXPECT_FALSE(fresh.Connect("tolvane-test-late"));
       },
       false},
      {"CurrentDefaultSinkName",
       [](audio::PulseServer&) { EXPECT_EQ(audio::PulseServer::CurrentDefaultSinkName(), ""); },
       false},
  };
  std::vector<std::unique_ptr<audio::PulseServer>> connections;
  for (size_t i = 0; i < cases.size(); ++i) {
    connections.push_back(std::make_unique<audio::PulseServer>());
    ASSERT_TRUE(connections.back()->Connect("tolvane-test"));
  }

  ASSERT_TRUE(server.Freeze());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    audio::PulseServer& connection = *connections[i];
    auto call = std::async(std::launch::async, [&] { cases[i].call(connection); });
    // Far beyond the deadline: a call still waiting then waits for the server.
    const bool returned = call.wait_for(15s) == std::future_status::ready;
    if (!returned) server.Thaw();  // lets it end
    call.wait();
    ASSERT_TRUE(returned) << "waited for the hung server";
    if (cases[i].dropsItsConnection) {
      EXPECT_FALSE(connection.Connected());
    }
  }
  server.Thaw();

  audio::PulseServer after;
  ASSERT_TRUE(after.Connect("tolvane-test-after"));
  EXPECT_FALSE(after.ListSinks().empty());
}

}  // namespace
}  // namespace tolvane

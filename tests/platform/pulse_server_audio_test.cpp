#include "platform/audio/pulse_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace tolvane

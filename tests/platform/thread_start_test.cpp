#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sys/thread_start.h"
#include "tests/support/threads_refused.h"

namespace tolvane {
namespace {

TEST(StartThread, RunsTheBodyOnAThreadTheCallerOwns) {
  std::atomic<bool> ran{false};
  std::thread thread;
  ASSERT_TRUE(StartThread(thread, [&ran] { ran = true; }, "test"));
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran.load());
}

// The system's refusal comes back as a result: the process lives on, no thread is owned
// and the body never runs.
TEST(StartThread, ARefusedThreadIsAResultNotTheEndOfTheProcess) {
  const int rc = test::RunWithThreadsRefused([] {
    bool ran = false;
    std::thread thread;
    if (StartThread(thread, [&ran] { ran = true; }, "test")) return 1;
    if (thread.joinable()) return 2;
    if (ran) return 3;
    return 0;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: started, 2: owns a thread, 3: body ran, -1: the child died";
}

}  // namespace
}  // namespace tolvane

// The presentation watcher's rules with a scripted foreground, and the program names it
// accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine/companions/presentation_program.h"
#include "engine/companions/presentation_watcher.h"
#include "link/byte_order.h"
#include "link/msg_types.h"
#include "platform/sys/settings.h"
#include "tests/support/sent_messages.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Collects, in send order, the value of each MSG_PRESENTATION_STATE message sent on the "send"
// link, read with wire::ReadLe32. A payload that is not exactly 4 bytes fails the test and is left
// out, so a bad message cannot shift the list the tests compare.
std::vector<uint32_t> States(const test::SentMessages& sent) {
  std::vector<uint32_t> out;
  for (const auto& m : sent.Of("send", MSG_PRESENTATION_STATE)) {
    EXPECT_EQ(m.payload.size(), 4u);
    if (m.payload.size() == 4) out.push_back(wire::ReadLe32(m.payload.data()));
  }
  return out;
}

class PresentationWatcherTest : public ::testing::Test {
 protected:
  // Scripts the foreground. Each probe records its calling thread, bumps probes_, reports pid 4242
  // and answers fullScreen_. isPresentation is true only for 4242 while presentation_ is set. The
  // tests flip these two atomics to move the watcher between states.
  PresentationWatcher::Hooks Hooks() {
    PresentationWatcher::Hooks h;
    h.send = sent_.Link("send");
    h.foregroundFullScreen = [this](int* pid) {
      {
        // threads_ is a plain std::set written from the probing thread, so inserts go through
        // threads_mutex_.
        std::lock_guard<std::mutex> lock(threads_mutex_);
        threads_.insert(std::this_thread::get_id());
      }
      ++probes_;
      *pid = 4242;
      return fullScreen_.load();
    };
    h.isPresentation = [this](int pid) { return pid == 4242 && presentation_.load(); };
    return h;
  }
  // Waits for `n` more probes, so that every state change has been seen.
  void Passes(int n) {
    // Counts from the probes seen so far. With the 10 ms period used here, Passes(5) lasts about
    // 50 ms. The 5 s deadline lets a stalled watcher end the wait, so the expectations then fail
    // instead of the test hanging.
    const int target = probes_ + n;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (probes_ < target && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  }

  // Passed to the watcher by pointer. The last test shows that a nonzero value makes a running or
  // starting watcher end.
  std::atomic<uint8_t> stopRequest_{0};
  std::atomic<bool> fullScreen_{false};
  // Starts true, so at first fullScreen_ alone decides the state.
  std::atomic<bool> presentation_{true};
  std::atomic<int> probes_{0};
  std::mutex threads_mutex_;
  std::set<std::thread::id> threads_;  // every thread that ever probed
  test::SentMessages sent_;
};

// Traced: the watcher starts at 0, then sees 1 (full screen, slide show), 0 (full screen, other
// program), 1 again, and 0 on leaving full screen. That gives {1, 0, 1, 0}.
TEST_F(PresentationWatcherTest, EachChangeIsSentOnce) {
  PresentationWatcher watcher(&stopRequest_, Hooks(), 10ms);
  watcher.Start();
  Passes(3);
  EXPECT_TRUE(States(sent_).empty()) << "0 at the start is not news";
  fullScreen_ = true;
  Passes(5);
  presentation_ = false;  // full screen, but not a slide show
  Passes(5);
  presentation_ = true;
  Passes(5);
  fullScreen_ = false;
  Passes(5);
  watcher.Stop();
  EXPECT_EQ(States(sent_), (std::vector<uint32_t>{1, 0, 1, 0}));
}

// Each Start on a running watcher sends the current state again. So the first 1 and two restarts
// give {1, 1, 1}. A threads_ size of 1 means every probe, across all three Starts, ran on one
// thread.
TEST_F(PresentationWatcherTest, StartingAgainKeepsOneThreadAndStartsOver) {
  fullScreen_ = true;
  PresentationWatcher watcher(&stopRequest_, Hooks(), 10ms);
  watcher.Start();
  ASSERT_TRUE(sent_.WaitFor("send", MSG_PRESENTATION_STATE, 1));
  Passes(3);
  for (int start = 0; start < 2; ++start) {
    watcher.Start();  // a new cast hears of the slide show already in front
    Passes(5);
  }
  watcher.Stop();
  EXPECT_EQ(States(sent_), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(threads_.size(), 1u);
}

TEST_F(PresentationWatcherTest, StopRequestEndsItAndANewStartRunsAgain) {
  PresentationWatcher watcher(&stopRequest_, Hooks(), 10ms);
  // The stop request is raised before Start, so the new thread should end without waiting for a
  // change.
  stopRequest_ = 1;
  watcher.Start();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (watcher.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(watcher.running()) << "started after a stop: ends at once";
  // Clearing the request and making the foreground full screen lets the next Start run and report
  // 1 before being stopped again.
  stopRequest_ = 0;
  fullScreen_ = true;
  watcher.Start();
  EXPECT_TRUE(sent_.WaitFor("send", MSG_PRESENTATION_STATE, 1));
  stopRequest_ = 1;
  const auto deadline2 = std::chrono::steady_clock::now() + 5s;
  while (watcher.running() && std::chrono::steady_clock::now() < deadline2) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(watcher.running());
}

// Only case and one trailing ".exe" are ignored, and the whole name must match an entry. So
// "soffice" misses "soffice.bin", and "xpowerpnt", "powerpnt.exe.bak" and "wpp.exe.exe" miss too.
// An empty name or a bare ".exe" never matches.
TEST(PresentationProgramTest, NamesCompareWithoutCaseAndExeSuffix) {
  const std::vector<std::string> programs = settings::PresentationPrograms();
  struct Case {
    const char* name;
    bool match;
  } cases[] = {
      {"POWERPNT.EXE", true}, {"powerpnt.exe", true}, {"PowerPnt", true},  {"wpp", true},
      {"WPP.exe", true},      {"soffice.bin", true},  {"soffice", false},  {"powerpnt.exe.bak", false},
      {"xpowerpnt", false},   {"", false},            {".exe", false},     {"wpp.exe.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPresentationProgramName(c.name, programs), c.match) << c.name;
}

// Without the variable, the list has three defaults. With it, the list is the comma-separated
// value with empty entries dropped. The variable is removed at the end so later tests see the
// defaults.
TEST(PresentationProgramTest, ListIsASetting) {
  EXPECT_EQ(settings::PresentationPrograms(),
            (std::vector<std::string>{"powerpnt.exe", "wpp.exe", "soffice.bin"}));
  setenv("TOLVANE_PRESENTATION_PROGRAMS", ",impress,,Keynote.exe,", 1);
  EXPECT_EQ(settings::PresentationPrograms(), (std::vector<std::string>{"impress", "Keynote.exe"}));
  // "KEYNOTE" matches "Keynote.exe" by the same case and ".exe" rule.
  EXPECT_TRUE(IsPresentationProgramName("KEYNOTE", settings::PresentationPrograms()));
  unsetenv("TOLVANE_PRESENTATION_PROGRAMS");
}

TEST(PresentationProgramTest, UnknownProcessIsNoPresentation) {
  const std::vector<std::string> programs = settings::PresentationPrograms();
  // Pid 0, a negative pid and a very large pid must all count as no presentation.
  EXPECT_FALSE(IsPresentationProcess(0, programs));
  EXPECT_FALSE(IsPresentationProcess(-1, programs));
  EXPECT_FALSE(IsPresentationProcess(0x3FFFFFFF, programs));
}

}  // namespace
}  // namespace tolvane

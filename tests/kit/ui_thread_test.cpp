// Posting to the UI thread: order, timing, and what happens to posts nobody can take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/engine_notifier.h"
#include "kit/form.h"
#include "kit/kit_event.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"
#include "ui/window_notifier.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// Runs Init, then the loop until quit; the test body goes into `init`.
class TestThread : public KitFrameworkThread {
 public:
  explicit TestThread(std::function<void()> init) : KitFrameworkThread("test"), init_(std::move(init)) {}

 protected:
  // Registering the running thread as the UI thread before the test body lets posts made in init
  // find a target; if registration fails, the ASSERT returns from Init and the body is skipped.
  void Init() override {
    ASSERT_TRUE(KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId));
    init_();
  }

 private:
  std::function<void()> init_;
};

TEST(UiThread, PostsFromFourThreadsBeforeAndAfterTheLoopStartsRunInOrderOnTheUiThread) {
  constexpr int kThreads = 4, kPerThread = 500;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> off_thread{0};
  std::atomic<int> total{0};
  std::vector<std::thread> posters;
  std::thread::id ui;
  // Counts any closure that runs off the UI thread and, once all 4 × 500 = 2000 closures have run,
  // posts the quit that ends thread.Run.
  auto record = [&](int poster, int n) {
    if (std::this_thread::get_id() != ui) ++off_thread;
    std::lock_guard<std::mutex> lock(mutex);
    seen[poster].push_back(n);
    if (++total == kThreads * kPerThread) KitPostQuitMessage(0);
  };
  // Posters start inside Init, so their first posts queue before the loop runs; Init's 5 ms sleep
  // and each poster's 20 ms pause at n == 250 split the posts across both phases.
  TestThread thread([&] {
    ui = std::this_thread::get_id();
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int n = 0; n < kPerThread; ++n) {
          EXPECT_TRUE(KitPostToUiThread([&, t, n] { record(t, n); }));
          // Half the posts land while Init still runs, the rest once the loop runs.
          if (n == kPerThread / 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  thread.Run();
  // Joining is safe here: quit was posted only after the posters' last closure ran.
  for (auto& p : posters) p.join();
  EXPECT_EQ(off_thread, 0);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads));
  // Only each poster's own order is checked (n = 0..499 in sequence); how the four posters
  // interleave is free.
  for (auto& [poster, ns] : seen) {
    ASSERT_EQ(ns.size(), static_cast<size_t>(kPerThread)) << "poster " << poster;
    for (int n = 0; n < kPerThread; ++n) ASSERT_EQ(ns[n], n) << "poster " << poster;
  }
}

TEST(UiThread, DelayedPostsRunNoEarlierThanAsked) {
  std::vector<std::pair<unsigned, Clock::duration>> ran;
  Clock::time_point start;
  TestThread thread([&] {
    start = Clock::now();
    // Posted out of order, they must run by due time, so 0 ms comes first and 120 ms last, each
    // measured from start, which is taken before any post.
    for (unsigned ms : {120u, 0u, 40u, 80u}) {
      KitPostDelayedToUiThread([&, ms] {
        ran.emplace_back(ms, Clock::now() - start);
        if (ran.size() == 4) KitPostQuitMessage(0);
      }, ms);
    }
  });
  thread.Run();
  ASSERT_EQ(ran.size(), 4u);
  for (auto& [ms, elapsed] : ran) EXPECT_GE(elapsed, std::chrono::milliseconds(ms));
  EXPECT_EQ(ran.front().first, 0u);
  EXPECT_EQ(ran.back().first, 120u);
}

TEST(UiThread, PostsNobodyCanTakeAreDroppedAndFreed) {
  // No UI thread registered: refused at once.
  auto counter = std::make_shared<int>(0);
  EXPECT_FALSE(KitPostToUiThread([counter] { ++*counter; }));
  EXPECT_FALSE(KitPostDelayedToUiThread([counter] { ++*counter; }, 1));
  EXPECT_EQ(counter.use_count(), 1);

  // Queued and delayed closures still waiting when the loop ends are destroyed unrun.
  TestThread thread([&] {
    // The 60 s delay cannot fall due before the quit; the closure queued after the quit is
    // expected never to run either.
    KitPostDelayedToUiThread([counter] { ++*counter; }, 60000);
    KitPostToUiThread([] { KitPostQuitMessage(0); });
    KitPostToUiThread([counter] { ++*counter; });
  });
  thread.Run();
  EXPECT_EQ(*counter, 0);
  EXPECT_EQ(counter.use_count(), 1) << "a dropped closure was not freed";
  // After Run the UI registration is gone, so posting is refused again.
  EXPECT_FALSE(KitThreadRegistry::IsRegistered(kKitUiThreadId));
  EXPECT_FALSE(KitPostToUiThread([counter] { ++*counter; }));
}

TEST(UiThread, QuitFromInitSkipsTheLoop) {
  bool cleaned = false;
  struct T : KitFrameworkThread {
    bool* cleaned;
    explicit T(bool* c) : KitFrameworkThread("t"), cleaned(c) {}
    // Run returns without entering the loop, yet Cleanup still runs and the code 3 is kept.
    void Init() override { KitPostQuitMessage(3); }
    void Cleanup() override { *cleaned = true; }
  } thread(&cleaned);
  thread.Run();
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(KitLastQuitCode(), 3);
}

TEST(UiThread, MessagesToWindowsThatDoNotExistAreDropped) {
  std::vector<uint8_t> record(20, 7);
  TestThread thread([&] {
    // Window 424242 was never created: the post is still accepted, the send answers 0, id 0 is
    // refused outright, and the notifier post, close and timer on it must do nothing.
    EXPECT_FALSE(KitWindowExists(424242));
    EXPECT_TRUE(KitPostMessage(424242, kKitWmUser + 1, 1, 2, record));
    EXPECT_EQ(KitSendMessage(424242, kKitWmClose), 0);
    EXPECT_FALSE(KitPostMessage(0, kKitWmUser + 1));
    // The engine's notifier over the kit: a post to a dead window goes nowhere.
    NotifierSlot slot;
    slot.Set(std::make_shared<KitWindowNotifier>(424242));
    slot.Post(kKitWmUser + 25, 0, 20, record);
    KitCloseWindow(424242);
    KitSetTimer(424242, 1, 10);
    KitPostDelayedToUiThread([] { KitPostQuitMessage(0); }, 50);
  });
  thread.Run();
}

struct Tracked : KitSupportWeakCallback {
  int calls = 0;
};

TEST(UiThread, WeakCallbacksDoNothingOnceTheirObjectIsGone) {
  auto* object = new Tracked;
  int calls_after_delete = 0;
  // Both callbacks are tied to object; once it is deleted neither lambda may run.
  auto cb = KitMakeWeakCallback(object, [object](int n) { object->calls += n; });
  auto late = KitMakeWeakCallback(object, [&](int) { ++calls_after_delete; });
  cb(2);
  EXPECT_EQ(object->calls, 2);
  delete object;
  cb(5);     // would write into freed memory (ASan) if it ran
  late(1);
  EXPECT_EQ(calls_after_delete, 0);

  // The same through the UI queue: the object goes before the posted closure runs.
  TestThread thread([&] {
    auto* form_like = new Tracked;
    KitPostToUiThread(KitMakeWeakCallback(form_like, [form_like] { form_like->calls++; }));
    KitPostToUiThread([form_like] { delete form_like; });
    KitPostToUiThread(KitMakeWeakCallback(form_like, [form_like] { form_like->calls++; }));
    KitPostToUiThread([] { KitPostQuitMessage(0); });
  });
  thread.Run();
}

TEST(KitEventTest, AutoResetAndManualResetAndTimeouts) {
  // A default KitEvent resets itself: one successful wait consumes the signal.
  KitEvent automatic;
  EXPECT_FALSE(KitEventTimedWait(automatic, 10));
  automatic.Signal();
  EXPECT_TRUE(KitEventTimedWait(automatic, 10));
  EXPECT_FALSE(KitEventTimedWait(automatic, 10)) << "an auto-reset event stays signalled";

  // Passing true makes it manual-reset: the signal survives waits until Reset.
  KitEvent manual(true);
  manual.Signal();
  EXPECT_TRUE(manual.TimedWait(10));
  EXPECT_TRUE(manual.TimedWait(10));
  manual.Reset();
  EXPECT_FALSE(manual.TimedWait(10));

  KitEvent cross;
  // Signalled from another thread after 20 ms, well inside the 10 s wait.
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cross.Signal();
  });
  EXPECT_TRUE(cross.TimedWait(10000));
  signaller.join();
}

}  // namespace
}  // namespace tolvane
